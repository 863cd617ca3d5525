#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "system/ERegistryKey.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr char testKey[] = "Software\\QarTest\\ネムリカ";

// A key of our own under the current user; elsewhere than on Windows the store lives in a
// fresh directory for the test.
class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    // Unique per run: other builds of these tests may run at the same time.
    store_ = fs::temp_directory_path() / ("qar-registry-" + std::to_string(std::random_device{}()));
    fs::remove_all(store_);
    setenv("QAR_REGISTRY", store_.c_str(), 1);
#endif
    platform::RegistryKey key = 0;
    ASSERT_TRUE(platform::CreateRegistryKey(platform::registryCurrentUser, testKey,
                                            platform::keyQueryValue | platform::keySetValue, key));
    platform::CloseRegistryKey(key);
  }
  void TearDown() override {
#ifndef _WIN32
    std::error_code ignored;
    fs::remove_all(store_, ignored);
    unsetenv("QAR_REGISTRY");
#endif
  }

  // Stores `bytes` as a string value exactly as given, terminator or not (`name` in lower case).
  void PutRaw(const char* name, const std::string& bytes) {
#ifdef _WIN32
    HKEY key = nullptr;
    // The key's name as our layer spells it: the text in the system code page.
    std::wstring path(platform::SystemToWide(testKey, sizeof testKey - 1, nullptr, 0), L'\0');
    platform::SystemToWide(testKey, sizeof testKey - 1, reinterpret_cast<char16_t*>(path.data()), path.size());
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key), ERROR_SUCCESS);
    std::wstring wide(bytes.begin(), bytes.end()), wideName(name, name + std::char_traits<char>::length(name));
    RegSetValueExW(key, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.data()),
                   static_cast<DWORD>(wide.size() * sizeof(wchar_t)));
    RegCloseKey(key);
#else
    std::ofstream(store_ / "hkey_current_user" / "software" / "qartest" / "ネムリカ" / (std::string("=") + name),
                  std::ios::binary)
        << bytes;
#endif
  }

  fs::path store_;
};

TEST_F(RegistryKeyTest, WrittenStringsReadBack) {
  ERegistryKey key;
  ASSERT_EQ(key.Open(platform::registryCurrentUser, testKey, platform::keyQueryValue | platform::keySetValue),
            resultSuccess);
  EXPECT_TRUE(key.IsOpen());
  const std::string longText(700, 'L');
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"DisplayVersion", "1.01"},
      {"InstallLocation", "C:\\Program Files\\ネムリカ\\"},
      {"Long", longText},  // longer than the first 256-byte guess
      {"Empty", ""},
      {"", "the default value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key.WriteString(c.name, c.text.c_str()), resultSuccess);
    EXPECT_EQ(std::string(key.ReadString(c.name, "default").GetText()), c.text);
  }
  // Names ignore ASCII case, as in the registry.
  EXPECT_EQ(std::string(key.ReadString("displayversion", "").GetText()), "1.01");

  // String values end in a zero for every other reader of the registry.
  platform::RegistryKey raw = 0;
  ASSERT_TRUE(platform::OpenRegistryKey(platform::registryCurrentUser, testKey, platform::keyQueryValue, raw));
  std::string bytes;
  ASSERT_TRUE(platform::QueryRegistryValue(raw, "DisplayVersion", bytes));
  EXPECT_EQ(bytes, std::string("1.01", 5));
  platform::CloseRegistryKey(raw);
}

TEST_F(RegistryKeyTest, MissingAndUnterminatedValues) {
  ERegistryKey key;
  EXPECT_EQ(std::string(key.ReadString("InstallLocation", "not open").GetText()), "not open");
  EXPECT_EQ(key.WriteString("x", "y"), resultFailure);
  ASSERT_EQ(key.Open(platform::registryCurrentUser, testKey, platform::keyQueryValue), resultSuccess);
  EXPECT_EQ(std::string(key.ReadString("NoSuchValue", "fallback").GetText()), "fallback");
  EXPECT_TRUE(key.ReadString("NoSuchValue", nullptr).IsEmpty());

  PutRaw("unterminated", std::string(300, 'u'));
  EXPECT_EQ(std::string(key.ReadString("unterminated", "").GetText()), std::string(300, 'u'));
  // The text ends at the first zero, whatever follows.
  PutRaw("embedded", std::string("front\0back", 10));
  EXPECT_EQ(std::string(key.ReadString("embedded", "").GetText()), "front");
}

TEST_F(RegistryKeyTest, OpeningAsksForTheRightsItUses) {
  ERegistryKey key;
  EXPECT_EQ(key.Open(platform::registryCurrentUser, "Software\\QarTest\\NoSuchKey", platform::keyRead), resultFailure);
  EXPECT_FALSE(key.IsOpen());

  // Read rights do not write.
  ASSERT_EQ(key.Open(platform::registryCurrentUser, testKey, platform::keyQueryValue), resultSuccess);
  EXPECT_EQ(key.WriteString("DisplayVersion", "9.99"), resultFailure);

  // A second Open replaces the first key.
  ASSERT_EQ(
      key.Open(platform::registryCurrentUser, "Software\\QarTest", platform::keyQueryValue | platform::keySetValue),
      resultSuccess);
  EXPECT_EQ(key.WriteString("Parent", "p"), resultSuccess);
  ERegistryKey child;
  ASSERT_EQ(child.Open(platform::registryCurrentUser, testKey, platform::keyQueryValue), resultSuccess);
  EXPECT_EQ(std::string(child.ReadString("Parent", "absent").GetText()), "absent");
  key.Close();
  EXPECT_FALSE(key.IsOpen());
  key.Close();  // twice is harmless
}

#ifdef _WIN32
// The game's 32-bit setup program wrote its key into the 32-bit view of the machine's software
// key; a 64-bit reader has to look there first, and in the 64-bit view only when it is absent.
TEST(RegistryViewTest, The32BitViewComesFirst) {
  auto put = [](const wchar_t* path, REGSAM view, const wchar_t* text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"View", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  };
  put(L"Software\\QarTest\\Both", KEY_WOW64_32KEY, L"32");
  put(L"Software\\QarTest\\Both", KEY_WOW64_64KEY, L"64");
  put(L"Software\\QarTest\\Only64", KEY_WOW64_64KEY, L"64");
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\QarTest\\Only64", KEY_WOW64_32KEY, 0);

  ERegistryKey key;
  ASSERT_EQ(key.Open(platform::registryLocalMachine, "Software\\QarTest\\Both", platform::keyQueryValue),
            resultSuccess);
  EXPECT_STREQ(key.ReadString("View", "").GetText(), "32");
  ASSERT_EQ(key.Open(platform::registryLocalMachine, "Software\\QarTest\\Only64",
                     platform::keyQueryValue | platform::keySetValue),
            resultSuccess);
  EXPECT_STREQ(key.ReadString("View", "").GetText(), "64");
  // Written where the key was found.
  EXPECT_EQ(key.WriteString("Written", "here"), resultSuccess);
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\QarTest\\Only64", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &raw),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(raw, L"Written", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(raw);
}
#endif

}  // namespace
