// The Windows programs as built: their manifests, read from the images with our own resource
// reader, let paths grow past 260 characters where the system allows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Module.h"
#include "system/ERawFile.h"
#include "system/EXEImageFileObject.h"

namespace {

// The manifest resource (type 24, id 1) of the image at `path`; empty when there is none.
std::string ManifestOf(const std::string& path) {
  ERawFile file;
  EXEImageFileObject image;
  if (file.Open(path.c_str(), openRead | openShareRead) != resultSuccess || image.OpenPEImageFile(&file) != resultSuccess ||
      image.OpenResource(PEResourceId(24), PEResourceId(1), 0) != resultSuccess)
    return std::string();
  std::string text(image.GetLength(), '\0');
  if (image.Read(text.data(), static_cast<std::uint32_t>(text.size())) != text.size()) return std::string();
  return text;
}

TEST(ManifestTest, TheInstallerAndTheToolAreLongPathAware) {
  // This program lies in tests/ of the build tree, the others in app/ and tools/ beside it.
  std::string self = platform::ModulePath();
  if (self.size() < 4 || self.compare(self.size() - 4, 4, ".exe") != 0) GTEST_SKIP() << "not a Windows build";
  std::size_t slash = self.find_last_of("/\\");
  std::size_t parent = self.find_last_of("/\\", slash - 1);
  ASSERT_NE(parent, std::string::npos);
  const std::string build = self.substr(0, parent + 1);
  for (const char* program : {"app\\patch-stub.exe", "tools\\navik.exe"}) {
    std::string manifest = ManifestOf(build + program);
    ASSERT_FALSE(manifest.empty()) << build + program;
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                            "</longPathAware>"),
              std::string::npos)
        << program << ":\n"
        << manifest;
  }
}

}  // namespace
