/*
 * Checks how settings are read from a command line and a settings file: which source wins, what
 * the defaults are, and which values are refused with SettingsError. Text goes through
 * ParseCommandLine or ApplySettingsText into a Settings whose fields are then compared, while
 * ParseListen and ParseByteCount are also tested alone. Whether the settings are enough together
 * is a separate step, CheckSettings, so parsing an incomplete set does not fail.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include "server_test_support.h"

namespace mv::server {
namespace {

TEST(ServerSettingsTest, CommandLineOverridesTheFileWhereverConfigStands) {
    test::TempDir dir;
    test::WriteFile(dir.path / "server.conf",
                    "# support server\n"
                    "listen = 0.0.0.0:8443\n"
                    "data = /srv/morvane\n"
                    "cert = /etc/morvane/cert.pem\n"
                    "key = /etc/morvane/key.pem\n"
                    "max-request = 10 MiB\n"
                    "staff-password-hash = $argon2id$v=19$m=65536,t=2,p=1$abc$def\n");
    // One option stands before --config and one after it, so the file must lose both to what came
    // earlier and to what comes later. The certificate, given only in the file, still comes
    // through.
    const CommandLine cl =
        ParseCommandLine({"--listen", "127.0.0.1:0", "--config",
                          (dir.path / "server.conf").string(), "--data", "/tmp/d"});
    EXPECT_EQ(cl.settings.host, "127.0.0.1");
    EXPECT_EQ(cl.settings.port, 0);
    EXPECT_EQ(cl.settings.data, "/tmp/d");
    EXPECT_EQ(cl.settings.cert, "/etc/morvane/cert.pem");
    EXPECT_EQ(cl.settings.maxRequestBytes, 10u << 20);
    // The hash holds '=' signs and commas itself, so a line may be split only at its first '='.
    EXPECT_EQ(cl.settings.staffPasswordHash, "$argon2id$v=19$m=65536,t=2,p=1$abc$def");
    EXPECT_FALSE(cl.settings.plainHttp);
    EXPECT_FALSE(cl.hashPassword);
}

TEST(ServerSettingsTest, DefaultsNeedTlsAndKeepStaffPagesOff) {
    const Settings defaults;
    EXPECT_EQ(defaults.maxRequestBytes, 64u << 20);
    EXPECT_TRUE(defaults.staffPasswordHash.empty());
    // The defaults name no certificate and do not ask for plain HTTP, so they are refused;
    // --plain-http alone, or a certificate with its key, is enough.
    EXPECT_THROW(CheckSettings(defaults), SettingsError);
    EXPECT_NO_THROW(CheckSettings(ParseCommandLine({"--plain-http"}).settings));
    EXPECT_NO_THROW(
        CheckSettings(ParseCommandLine({"--cert", "c.pem", "--key", "k.pem"}).settings));
}

TEST(ServerSettingsTest, ListenAddresses) {
    // Brackets keep the colons of an IPv6 address apart from the port and are not part of the
    // host. An empty host becomes 0.0.0.0.
    const struct {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8443", "127.0.0.1", 8443},
        {"[::1]:443", "::1", 443},
        {":8080", "0.0.0.0", 8080},
        {"localhost:0", "localhost", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        // No case expects -1, so the row with port 0 proves that ParseListen wrote the port.
        int port = -1;
        ParseListen(c.text, host, port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
    // In order: no colon, an IPv6 address without brackets, no port, a port above 65535, a
    // negative one, and one that is no number.
    for (const char* bad : {"8443", "::1:443", "host:", "host:65536", "host:-1", "host:x"}) {
        std::string host;
        int port = 0;
        EXPECT_THROW(ParseListen(bad, host, port), SettingsError) << bad;
    }
}

TEST(ServerSettingsTest, ByteCounts) {
    EXPECT_EQ(ParseByteCount("1048576"), 1048576u);
    EXPECT_EQ(ParseByteCount("64MiB"), 64u << 20);
    EXPECT_EQ(ParseByteCount(" 512 KiB "), 512u << 10);
    EXPECT_EQ(ParseByteCount("2GiB"), 2ull << 30);
    // The last one has a valid number and unit, but about 1e14 times 2^30 is roughly 1.07e23, more
    // than 64 bits hold.
    for (const char* bad : {"", "0", "64MB", "MiB", "-1", "1.5MiB", "99999999999999GiB"})
        EXPECT_THROW(ParseByteCount(bad), SettingsError) << bad;
}

TEST(ServerSettingsTest, RefusesWhatItDoesNotKnow) {
    Settings s;
    // A line without '=', an unknown key and a value that is no yes or no are each an error; none
    // is passed over.
    EXPECT_THROW(ApplySettingsText(s, "listen 127.0.0.1:1\n"), SettingsError);
    EXPECT_THROW(ApplySettingsText(s, "password = secret\n"), SettingsError);
    EXPECT_THROW(ApplySettingsText(s, "plain-http = maybe\n"), SettingsError);
    EXPECT_THROW(ParseCommandLine({"--listen"}), SettingsError);
    EXPECT_THROW(ParseCommandLine({"--password", "x"}), SettingsError);
    // A settings file that cannot be read is an error too, so the defaults do not quietly take its
    // place.
    EXPECT_THROW(ParseCommandLine({"--config", "/nonexistent/server.conf"}), SettingsError);
    EXPECT_TRUE(ParseCommandLine({"--hash-password"}).hashPassword);
}

TEST(ServerSettingsTest, StopGraceStaffBudgetAndPasswordChecks) {
    Settings s;
    EXPECT_EQ(s.stopGraceSeconds, 20);
    EXPECT_EQ(s.staffPageBudgetSeconds, 20);
    EXPECT_EQ(s.passwordChecks, 2);
    ApplySettingsText(s, "stop-grace = 5\nstaff-page-budget = 60\npassword-checks = 4\n");
    EXPECT_EQ(s.stopGraceSeconds, 5);
    EXPECT_EQ(s.staffPageBudgetSeconds, 60);
    EXPECT_EQ(s.passwordChecks, 4);
    // Both need at least 1, and password-checks has an upper bound as well: 4 is taken above, 65
    // is not.
    for (const char* line :
         {"staff-page-budget = 0", "password-checks = 0", "password-checks = 65"})
        EXPECT_THROW(ApplySettingsText(s, line), SettingsError) << line;
}

TEST(ServerSettingsTest, TheSchoolsTimeZoneIsAZoneOfThisSystem) {
    Settings s;
    EXPECT_EQ(s.timeZone, "UTC");
    ApplySettingsText(s, "time-zone = Europe/Amsterdam\n");
    EXPECT_EQ(s.timeZone, "Europe/Amsterdam");
    for (const char* line : {"time-zone = W. Europe Standard Time", "time-zone = ../../etc/passwd",
                             "time-zone = Europe/Nowhere", "time-zone ="})
        EXPECT_THROW(ApplySettingsText(s, line), SettingsError) << line;
    // The refused lines left the earlier zone in place, so a value must be checked before the
    // field is written.
    EXPECT_EQ(s.timeZone, "Europe/Amsterdam");
}

TEST(ServerSettingsTest, PerAddressLimitsWorkersAndStop) {
    Settings s;
    // The address list may be split by a comma, a space or both. A stop-grace of 0 is taken,
    // unlike 0 for the other limits tried below.
    ApplySettingsText(s,
                      "max-connections-per-address = 8\n"
                      "new-connections-per-address = 3\n"
                      "trusted-addresses = 10.0.0.1, ::1 192.168.1.2\n"
                      "body-deadline-rate = 4KiB\n"
                      "body-deadline-floor = 30\n"
                      "staff-threads = 3\n"
                      "stop-grace = 0\n");
    EXPECT_EQ(s.maxConnectionsPerAddress, 8);
    EXPECT_EQ(s.newConnectionsPerAddress, 3);
    EXPECT_EQ(s.trustedAddresses, (std::vector<std::string>{"10.0.0.1", "::1", "192.168.1.2"}));
    EXPECT_EQ(s.bodyDeadlineRate, 4096u);
    EXPECT_EQ(s.bodyDeadlineFloorSeconds, 30);
    EXPECT_EQ(s.staffThreads, 3);
    EXPECT_EQ(s.stopGraceSeconds, 0);
    // No address is exempt unless listed.
    EXPECT_TRUE(Settings().trustedAddresses.empty());
    for (const char* bad : {"max-connections-per-address = 0", "new-connections-per-address = x",
                            "trusted-addresses = 10.0.0.0/8", "trusted-addresses = proxy.example",
                            "body-deadline-rate = 0", "body-deadline-floor = 0",
                            "staff-threads = 0", "stop-grace = 3601"}) {
        // Fresh settings for each line, so no case leans on what an earlier one left.
        Settings settings;
        EXPECT_THROW(ApplySettingsText(settings, bad), SettingsError) << bad;
    }
}

}  // namespace
}  // namespace mv::server
