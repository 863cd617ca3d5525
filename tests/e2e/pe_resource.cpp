// Writes resources into a copy of a PE32+ image with the library's resource writer, for the
// script tests that check the result with other programs (objdump, windres, Wine, osslsigncode).
//   pe_resource IN OUT [--drop-signature] [--set TYPE NAME LANGUAGE FILE]...
//                      [--version PRODUCT VERSION DESCRIPTION COMPANY]
// TYPE and NAME are decimal numbers or names. The written image is read back with our reader,
// which must find every resource set with its bytes. Exit code 0 on success, else 1 with the
// message.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "system/ERawFile.h"
#include "system/EXEImageFileObject.h"
#include "system/EXEResourceWriter.h"

namespace {

EXEResourceId ParseId(const std::string& text) {
  EXEResourceId id;
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos)
    id.number = static_cast<std::uint16_t>(std::stoul(text));
  else
    id.name.assign(text.begin(), text.end());
  return id;
}

struct Set {
  std::string type, name;
  std::uint16_t language;
  std::vector<std::uint8_t> data;
};

// The reader's form of an id: a text, or a number below 0x10000 in its place.
const char* ReaderId(const std::string& text) {
  EXEResourceId id = ParseId(text);
  return id.name.empty() ? PEResourceId(id.number) : text.c_str();
}

bool ReadsBack(const char* path, const Set& set) {
  ERawFile file;
  EXEImageFileObject reader;
  if (file.Open(path, openRead) != resultSuccess || reader.OpenPEImageFile(&file) != resultSuccess ||
      reader.OpenResource(ReaderId(set.type), ReaderId(set.name), set.language) != resultSuccess)
    return false;
  std::vector<std::uint8_t> data(reader.GetLength());
  return reader.Read(data.data(), static_cast<std::uint32_t>(data.size())) == data.size() && data == set.data;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "pe_resource: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: pe_resource IN OUT [--drop-signature] [--set TYPE NAME LANGUAGE FILE]... [--version ...]");
  EXEResourceWriter writer;
  if (Status loaded = writer.Load(argv[1]); loaded.Failed()) return Fail(loaded.GetMessage());
  bool dropSignature = false;
  std::vector<Set> sets;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--drop-signature") == 0) {
      dropSignature = true;
    } else if (std::strcmp(argv[i], "--set") == 0 && i + 4 < argc) {
      std::ifstream file(argv[i + 4], std::ios::binary);
      if (!file) return Fail(std::string("cannot read ") + argv[i + 4]);
      std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      sets.push_back({argv[i + 1], argv[i + 2], static_cast<std::uint16_t>(std::stoul(argv[i + 3])), data});
      writer.SetResource(ParseId(argv[i + 1]), ParseId(argv[i + 2]), sets.back().language, std::move(data));
      i += 4;
    } else if (std::strcmp(argv[i], "--version") == 0 && i + 4 < argc) {
      sets.push_back({"16", "1", 0x0411, BuildVersionResource(argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4])});
      writer.SetResource({16, {}}, {1, {}}, 0x0411, sets.back().data);
      i += 4;
    } else {
      return Fail(std::string("unknown argument ") + argv[i]);
    }
  }
  if (Status saved = writer.Save(argv[2], dropSignature); saved.Failed()) return Fail(saved.GetMessage());
  for (const Set& set : sets)
    if (!ReadsBack(argv[2], set)) return Fail("the reader does not find " + set.type + "/" + set.name + " as written");
  return 0;
}
