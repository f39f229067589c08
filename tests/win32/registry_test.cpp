// The registry as the Windows platform layer sees it: the real (Wine) registry, under
// keys that each test makes for itself and removes again.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/win32/win32_machine.h"

namespace {

using mv::base::win::ScopedHKey;
using mv::platform::Current;
using mv::platform::IRegistry;
using mv::platform::RegRoot;
using mv::platform::RegType;
using mv::platform::win32::Win32Machine;

// Writes, reads, lists and deletes values through the platform's registry interface, and checks
// the results through that interface or through raw Win32 calls that go round it. The fixture's
// SetUp only computes a leaf name below this parent, so a key exists no earlier than a test's
// first write, and TearDown deletes the whole leaf from HKEY_CURRENT_USER. The raw helpers ask for
// the 64-bit view, so that test and interface look at the same keys. A test that changes an access
// list or writes to HKEY_LOCAL_MACHINE undoes that with a local object whose destructor runs
// before TearDown.
constexpr const char kTestParent[] = "Software\\MorvaneTest";

// Copies each char into one wchar_t, which is right for ASCII only: a UTF-8 sequence would turn
// into several wrong characters. Key and value names passed here must therefore stay ASCII.
std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// A key name no other test or run uses.
std::string UniqueName() {
    // This is null outside a running test, so the name can be made in SetUp or later, but not in a
    // static initializer.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id separates runs that overlap, and the tick count separates this run from keys
    // left by an earlier process with the same id.
    return std::string(info->name()) + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64());
}

// Any failure gives an empty handle and drops the error code, so callers check IsValid(). The
// caller also picks the registry view, by adding a KEY_WOW64 flag to the access.
ScopedHKey OpenRaw(HKEY root, const std::wstring& path, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS)
        return {};
    return ScopedHKey(key);
}

// Stores a value with the raw API, bypassing the code under test.
void WriteRaw(HKEY root, const std::string& path, const wchar_t* name, DWORD type, const void* data,
              DWORD size) {
    // Opens the key if it exists and otherwise creates it with its missing parents, so the first
    // WriteRaw of a test also makes the test's key. A failed assertion leaves this function only;
    // the calling test goes on.
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    // Wrapped before the next assertion, which returns early when it fails.
    const ScopedHKey key(created);
    // The size counts bytes, not characters, and includes a terminator only if the caller counted
    // one. Null data is fine with a size of 0.
    ASSERT_EQ(RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
}

// Removes a test key with everything below it, then the shared parent once it is empty.
void RemoveTestKey(HKEY root, const std::string& leaf) {
    const ScopedHKey parent = OpenRaw(root, Wide(kTestParent), KEY_ALL_ACCESS | KEY_WOW64_64KEY);
    // Without the parent no test key can exist, so there is nothing to remove.
    if (!parent.IsValid())
        return;
    // Takes the leaf with its subkeys and values. The result is ignored because a test may have
    // written nothing under this root.
    RegDeleteTreeW(parent.Get(), Wide(leaf).c_str());
    // Deleting fails while the parent still has subkeys, which protects the leaves of other runs
    // going on at the same time.
    RegDeleteKeyExW(root, Wide(kTestParent).c_str(), KEY_WOW64_64KEY, 0);
}

// Replaces a key's access list by the one the SDDL text gives (protected, nothing
// inherited). The owner keeps the right to read and change the list, so the test can
// give the rights back before it removes the key.
void SetKeyAccess(HKEY root, const std::string& path, const wchar_t* sddl) {
    // Asks for nothing but the right to change the list, because the restoring call opens a key
    // whose values may not be queried at that moment.
    const ScopedHKey key = OpenRaw(root, Wide(path), WRITE_DAC | KEY_WOW64_64KEY);
    ASSERT_TRUE(key.IsValid());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    // The status is kept and asserted only after the descriptor is freed, since a failing
    // assertion would return before LocalFree.
    const LSTATUS status = RegSetKeySecurity(key.Get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_EQ(status, ERROR_SUCCESS);
}

// GoogleTest builds a new fixture for every test, so no leaf name or machine object carries over
// from one test to the next.
class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the names are prepared. WriteCreatesMissingParentKeys and the refused writes rely
        // on the key not existing yet.
        leaf_ = UniqueName();
        base_ = std::string(kTestParent) + "\\" + leaf_;
    }
    // Runs after a failed assertion too, but clears HKEY_CURRENT_USER only; a test that writes
    // under another root must clean up there itself.
    void TearDown() override { RemoveTestKey(HKEY_CURRENT_USER, leaf_); }

    IRegistry& Registry() { return *Current().registry; }

    // Declared first, so it is constructed before the other members and destroyed after them, and
    // it lives through SetUp, the test and TearDown.
    Win32Machine machine_;
    std::string leaf_;
    std::string base_;
};

TEST_F(RegistryTest, WrittenStringsReadBackAsStoredText) {
    struct Case {
        std::string name, value;
    };
    // All cases are written before the first is read, so a write that disturbed a neighbouring
    // value would show.
    const std::vector<Case> cases = {
        {"Plain", "C:\\Program Files\\Morvane"},
        {"Unicode", "na\xC3\xAFve \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC"},
        {"Empty", ""},
        {"", "the key's default value"},
        // Larger than any first guess of a buffer.
        {"Long", std::string(70000, 'x') + "end"},
    };
    for (const Case& c : cases)
        Registry().WriteString(RegRoot::CurrentUser, base_, c.name, c.value);

    const ScopedHKey raw = OpenRaw(HKEY_CURRENT_USER, Wide(base_), KEY_READ | KEY_WOW64_64KEY);
    ASSERT_TRUE(raw.IsValid());
    for (const Case& c : cases) {
        SCOPED_TRACE("value '" + c.name + "'");
        const auto value = Registry().ReadValue(RegRoot::CurrentUser, base_, c.name);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, RegType::String);
        EXPECT_EQ(value->text, c.value);

        // Stored as REG_SZ with its terminating NUL, as C readers expect.
        DWORD type = 0, size = 0;
        // With no data buffer the call reports just the type and the size in bytes.
        ASSERT_EQ(RegQueryValueExW(raw.Get(), Wide(c.name).c_str(), nullptr, &type, nullptr, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        // An output size of 0 makes the call return the number of UTF-16 units needed. The Unicode
        // case has 17 UTF-8 bytes but 10 units, so 22 bytes are expected with the terminator; the
        // empty string gives 0 units and 2 bytes.
        const int units = MultiByteToWideChar(CP_UTF8, 0, c.value.data(),
                                              static_cast<int>(c.value.size()), nullptr, 0);
        EXPECT_EQ(size, (static_cast<DWORD>(units) + 1) * sizeof(wchar_t));
    }
}

TEST_F(RegistryTest, OverwriteThenDeleteValue) {
    Registry().WriteString(RegRoot::CurrentUser, base_, "Counter", "1");
    Registry().WriteString(RegRoot::CurrentUser, base_, "Counter", "2");
    // A second value shows that the deletion below takes the named value and leaves its neighbour
    // and the key alone.
    Registry().WriteString(RegRoot::CurrentUser, base_, "Other", "kept");
    EXPECT_EQ(Registry().ReadValue(RegRoot::CurrentUser, base_, "Counter")->text, "2");

    Registry().DeleteValue(RegRoot::CurrentUser, base_, "Counter");
    EXPECT_FALSE(Registry().ReadValue(RegRoot::CurrentUser, base_, "Counter").has_value());
    EXPECT_EQ(Registry().ReadValue(RegRoot::CurrentUser, base_, "Other")->text, "kept");
    EXPECT_TRUE(Registry().KeyExists(RegRoot::CurrentUser, base_));

    // Deleting what is already gone is quiet and creates nothing.
    EXPECT_NO_THROW(Registry().DeleteValue(RegRoot::CurrentUser, base_, "Counter"));
    EXPECT_NO_THROW(Registry().DeleteValue(RegRoot::CurrentUser, base_ + "\\Missing", "X"));
    EXPECT_FALSE(Registry().KeyExists(RegRoot::CurrentUser, base_ + "\\Missing"));
}

TEST_F(RegistryTest, MissingKeysAndValuesAreAbsentNotErrors) {
    Registry().WriteString(RegRoot::CurrentUser, base_, "Present", "yes");
    const std::string missing = base_ + "\\NoSuchKey";

    EXPECT_TRUE(Registry().KeyExists(RegRoot::CurrentUser, base_));
    EXPECT_FALSE(Registry().KeyExists(RegRoot::CurrentUser, missing));
    EXPECT_FALSE(Registry().ReadValue(RegRoot::CurrentUser, missing, "Present").has_value());
    EXPECT_FALSE(Registry().ReadValue(RegRoot::CurrentUser, base_, "Absent").has_value());
    EXPECT_TRUE(Registry().SubKeys(RegRoot::CurrentUser, missing).empty());
    // An existing key without children gives the same empty list as a missing key, so only
    // KeyExists tells the two apart.
    EXPECT_TRUE(Registry().SubKeys(RegRoot::CurrentUser, base_).empty());
}

// A value this user may not read is a failure with the system's reason, never "missing";
// listing and tidying such a key stay quiet, as the uninstall search and the close need.
TEST_F(RegistryTest, AValueThatMayNotBeReadIsAnErrorWithTheSystemsReason) {
    const std::string locked = base_ + "\\Locked";
    Registry().WriteString(RegRoot::CurrentUser, locked, "Location", "Room 12");
    // Gives the locked key a real child, so the empty SubKeys result further down comes from the
    // refused access and not from a lack of children.
    Registry().WriteString(RegRoot::CurrentUser, locked + "\\Child", "v", "1");
    // Everyone may list subkeys and change the access list; nobody may query values.
    SetKeyAccess(HKEY_CURRENT_USER, locked, L"D:P(A;;0x70008;;;WD)");
    // The destructor runs when the test body is left in any way, also by an exception, and thus
    // ahead of TearDown.
    struct Restore {
        std::string path;
        ~Restore() { SetKeyAccess(HKEY_CURRENT_USER, path, L"D:P(A;;KA;;;WD)"); }
    } restore{locked};

    EXPECT_TRUE(Registry().KeyExists(RegRoot::CurrentUser, locked));
    try {
        Registry().ReadValue(RegRoot::CurrentUser, locked, "Location");
        // Reached only if ReadValue returns; an exception of another type passes the handler and
        // GoogleTest reports it.
        ADD_FAILURE() << "no exception";
    } catch (const mv::RegistryError& e) {
        EXPECT_EQ(std::string(e.what()), mv::base::win::SystemMessage(ERROR_ACCESS_DENIED));
    }
    EXPECT_TRUE(Registry().SubKeys(RegRoot::CurrentUser, locked).empty());
    EXPECT_NO_THROW(Registry().DeleteValue(RegRoot::CurrentUser, locked, "Location"));
}

TEST_F(RegistryTest, SubKeysAreTheDirectChildrenInEnumerationOrder) {
    // Created out of order; the registry enumerates names sorted without regard to case.
    for (const char* name : {"Gamma", "alpha", "\xC3\x9Cnicode", "Beta"}) {
        Registry().WriteString(RegRoot::CurrentUser, base_ + "\\" + name, "v", "1");
    }
    // A level deeper, so it must appear in Beta's list and not in that of the base key. A plain
    // byte order would have put "Beta" and "Gamma" before "alpha".
    Registry().WriteString(RegRoot::CurrentUser, base_ + "\\Beta\\Grandchild", "v", "1");

    EXPECT_EQ(Registry().SubKeys(RegRoot::CurrentUser, base_),
              (std::vector<std::string>{"alpha", "Beta", "Gamma", "\xC3\x9Cnicode"}));
    EXPECT_EQ(Registry().SubKeys(RegRoot::CurrentUser, base_ + "\\Beta"),
              (std::vector<std::string>{"Grandchild"}));
}

TEST_F(RegistryTest, ValuesOfOtherTypesReportTheirTypeWithoutText) {
    const DWORD dword = 42;
    const unsigned long long qword = 1ULL << 40;
    const BYTE binary[] = {0x00, 0x41, 0x00, 0x42};
    // Eight characters are written out and the compiler adds one, so sizeof gives 9 units or 18
    // bytes.
    const wchar_t multi[] = L"one\0two\0";  // with the implicit NUL: ends in two NULs
    struct Case {
        const wchar_t* name;
        DWORD rawType;
        const void* data;
        DWORD size;
        RegType expected;
    };
    const Case cases[] = {
        {L"Dword", REG_DWORD, &dword, sizeof(dword), RegType::DWord},
        {L"Qword", REG_QWORD, &qword, sizeof(qword), RegType::QWord},
        {L"Binary", REG_BINARY, binary, sizeof(binary), RegType::Binary},
        {L"Multi", REG_MULTI_SZ, multi, sizeof(multi), RegType::MultiString},
        {L"None", REG_NONE, nullptr, 0, RegType::None},
    };
    // Written raw because WriteString stores REG_SZ and could not produce these types.
    for (const Case& c : cases) {
        WriteRaw(HKEY_CURRENT_USER, base_, c.name, c.rawType, c.data, c.size);
    }
    for (const Case& c : cases) {
        const std::string name(c.name, c.name + wcslen(c.name));
        SCOPED_TRACE(name);
        const auto value = Registry().ReadValue(RegRoot::CurrentUser, base_, name);
        // Also catches a failed WriteRaw, whose assertion does not stop this test.
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, c.expected);
        EXPECT_EQ(value->text, "");
    }
}

TEST_F(RegistryTest, StringDataLosesItsNulsButKeepsEnvironmentReferences) {
    struct Case {
        const wchar_t* name;
        DWORD rawType;
        std::wstring data;  // exactly the bytes stored, NULs included
        RegType expectedType;
        std::string expectedText;
    };
    // The explicit lengths keep the NULs that a plain literal conversion would stop at. "Expand"
    // is 12 + 9 characters and one NUL, hence 22, while "NoTerminator" stores 3 units, or 6 bytes,
    // with no NUL at all, so a reader may not count on finding one.
    const std::vector<Case> cases = {
        {L"Expand", REG_EXPAND_SZ, std::wstring(L"%SystemRoot%\\system32\0", 22),
         RegType::ExpandString, "%SystemRoot%\\system32"},
        {L"NoTerminator", REG_SZ, L"abc", RegType::String, "abc"},
        {L"ManyNuls", REG_SZ, std::wstring(L"abc\0\0\0", 6), RegType::String, "abc"},
        {L"OnlyNul", REG_SZ, std::wstring(L"\0", 1), RegType::String, ""},
    };
    for (const Case& c : cases) {
        // size() leaves out the terminator that std::wstring keeps for itself, so exactly the
        // listed units are stored.
        WriteRaw(HKEY_CURRENT_USER, base_, c.name, c.rawType, c.data.data(),
                 static_cast<DWORD>(c.data.size() * sizeof(wchar_t)));
    }
    for (const Case& c : cases) {
        const std::string name(c.name, c.name + wcslen(c.name));
        SCOPED_TRACE(name);
        const auto value = Registry().ReadValue(RegRoot::CurrentUser, base_, name);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type, c.expectedType);
        EXPECT_EQ(value->text, c.expectedText);
    }
}

TEST_F(RegistryTest, WriteCreatesMissingParentKeys) {
    const std::string deep = base_ + "\\One\\Two\\Three";
    // Guards the premise: if the base key existed already, the test would not show that all levels
    // are created.
    ASSERT_FALSE(Registry().KeyExists(RegRoot::CurrentUser, base_));
    Registry().WriteString(RegRoot::CurrentUser, deep, "Leaf", "value");
    EXPECT_TRUE(Registry().KeyExists(RegRoot::CurrentUser, base_ + "\\One"));
    EXPECT_TRUE(Registry().KeyExists(RegRoot::CurrentUser, base_ + "\\One\\Two"));
    EXPECT_EQ(Registry().ReadValue(RegRoot::CurrentUser, deep, "Leaf")->text, "value");
}

TEST_F(RegistryTest, RefusedWriteThrowsRegistryErrorAndCreatesNothing) {
    struct Case {
        const char* what;
        RegRoot root;
        std::string path;
    };
    // Under a volatile key (HARDWARE) a lasting key cannot be created; a root handle
    // that is not one fails before anything is touched.
    const Case cases[] = {
        {"volatile parent", RegRoot::LocalMachine, "HARDWARE\\DESCRIPTION\\System\\" + leaf_},
        {"invalid root", static_cast<RegRoot>(0x80000099u), base_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            Registry().WriteString(c.root, c.path, "Name", "value");
            ADD_FAILURE() << "no exception";
        } catch (const mv::RegistryError& e) {
            EXPECT_STREQ(mv::ClassNameOf(e), "RegistryError");
            const std::string message = e.what();
            EXPECT_FALSE(message.empty());
            // A sentence for the log, without the line break the system text ends in.
            EXPECT_NE(message.back(), '\n');
            EXPECT_NE(message.back(), '.');
        }
        // KeyExists must answer false for the invalid root as well, not throw. The two real roots
        // are checked too, to show that the refused write did not land there instead.
        EXPECT_FALSE(Registry().KeyExists(c.root, c.path));
        EXPECT_FALSE(Registry().KeyExists(RegRoot::CurrentUser, c.path));
        EXPECT_FALSE(Registry().KeyExists(RegRoot::LocalMachine, c.path));
    }
}

TEST_F(RegistryTest, LocalMachineWritesLandInThe64BitView) {
    const std::string path = base_;
    // Windows keeps the 32-bit view of this branch under WOW6432Node, so a write that went to the
    // wrong view would be visible here from the 64-bit side.
    const std::string redirected = "Software\\WOW6432Node\\MorvaneTest\\" + leaf_;
    // TearDown does not touch this root. The object is declared before the write, so a later
    // failed assertion still leads to the removal.
    struct Cleanup {
        std::string leaf;
        ~Cleanup() { RemoveTestKey(HKEY_LOCAL_MACHINE, leaf); }
    } cleanup{leaf_};

    Registry().WriteString(RegRoot::LocalMachine, path, "View", "64");

    const ScopedHKey view64 = OpenRaw(HKEY_LOCAL_MACHINE, Wide(path), KEY_READ | KEY_WOW64_64KEY);
    ASSERT_TRUE(view64.IsValid());
    // Holds 16 bytes where "64" with its NUL needs 6; the zero fill ends the string even if the
    // stored data had no terminator.
    wchar_t data[8] = {};
    DWORD size = sizeof(data);
    ASSERT_EQ(RegQueryValueExW(view64.Get(), L"View", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, L"64");

    EXPECT_FALSE(
        OpenRaw(HKEY_LOCAL_MACHINE, Wide(redirected), KEY_READ | KEY_WOW64_64KEY).IsValid());
    // The same path seen through the 32-bit view must be absent, which confirms the check above by
    // another way in.
    EXPECT_FALSE(OpenRaw(HKEY_LOCAL_MACHINE, Wide(path), KEY_READ | KEY_WOW64_32KEY).IsValid());
    EXPECT_TRUE(Registry().KeyExists(RegRoot::LocalMachine, path));
    EXPECT_FALSE(Registry().KeyExists(RegRoot::LocalMachine, redirected));
}

}  // namespace
