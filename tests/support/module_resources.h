// Every resource of a program file as Windows itself enumerates and writes them, keyed
// "TYPE/NAME/LANGUAGE" with "#N" for an integer type or name: the witness that the tests hold our
// own PE reading and writing against, and the way they take a resource out of a built program.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using ModuleResources = std::map<std::string, std::vector<uint8_t>>;

inline std::vector<uint8_t> ResourceBytes(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
  HRSRC found = FindResourceExA(module, type, name, language);
  if (found == nullptr) return {};
  const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
  return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data, data + SizeofResource(module, found));
}

namespace module_resources_detail {

inline std::string Key(LPCSTR text) {
  return IS_INTRESOURCE(text) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(text)) : std::string(text);
}

inline LPCSTR Text(const std::string& key) {
  return key[0] == '#' ? MAKEINTRESOURCEA(std::stoul(key.substr(1))) : key.c_str();
}

struct Enumeration {
  HMODULE module;
  ModuleResources resources;
  std::string type, name;
};

inline BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR context) {
  auto* e = reinterpret_cast<Enumeration*>(context);
  e->resources[e->type + "/" + e->name + "/" + std::to_string(language)] =
      ResourceBytes(e->module, Text(e->type), Text(e->name), language);
  return TRUE;
}

inline BOOL CALLBACK CollectName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR context) {
  auto* e = reinterpret_cast<Enumeration*>(context);
  e->name = Key(name);
  EnumResourceLanguagesA(module, type, name, CollectLanguage, context);
  return TRUE;
}

inline BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR context) {
  auto* e = reinterpret_cast<Enumeration*>(context);
  e->type = Key(type);
  const std::string kept = e->type;
  EnumResourceNamesA(module, type, CollectName, context);
  e->type = kept;
  return TRUE;
}

}  // namespace module_resources_detail

inline ModuleResources ReadModuleResources(const std::string& file) {
  using namespace module_resources_detail;
  Enumeration e{LoadLibraryExA(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), {}, {}, {}};
  EXPECT_NE(e.module, nullptr) << file;
  if (e.module == nullptr) return {};
  EnumResourceTypesA(e.module, CollectType, reinterpret_cast<LONG_PTR>(&e));
  FreeLibrary(e.module);
  return e.resources;
}

// Replaces all resources of `file` with `resources`. Wine's UpdateResource cannot remove a single
// resource, so a resource goes by writing all the others anew.
inline void WriteModuleResources(const std::string& file, const ModuleResources& resources) {
  using namespace module_resources_detail;
  HANDLE update = BeginUpdateResourceA(file.c_str(), TRUE);
  ASSERT_NE(update, nullptr) << file;
  for (const auto& [key, bytes] : resources) {
    const size_t first = key.find('/');
    const size_t second = key.find('/', first + 1);
    const std::string type = key.substr(0, first);
    const std::string name = key.substr(first + 1, second - first - 1);
    ASSERT_TRUE(UpdateResourceA(update, Text(type), Text(name), static_cast<WORD>(std::stoul(key.substr(second + 1))),
                                const_cast<uint8_t*>(bytes.data()), static_cast<DWORD>(bytes.size())))
        << key;
  }
  ASSERT_TRUE(EndUpdateResourceA(update, FALSE)) << file;
}
