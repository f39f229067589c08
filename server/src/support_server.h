// The support server: the program folders "/morvane/" and "/morvane_stage/" that Morvane
// and Pondrel call, the installer downloads, and the staff pages.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "settings.h"
#include "store.h"

namespace mv::server {

// Where the settings put the store; the database password is read from its file here.
// Throws SettingsError when that file cannot be read.
StoreConfig StoreConfigOf(const Settings& settings);

// The program folders, each with its own configuration text and downloads.
inline constexpr const char* kChannels[] = {"morvane", "morvane_stage"};

class SupportServer {
  public:
    // Opens the store under settings.data; log lines go to `log`.
    SupportServer(Settings settings, std::ostream& log);
    ~SupportServer();
    SupportServer(const SupportServer&) = delete;
    SupportServer& operator=(const SupportServer&) = delete;

    // Binds the listening socket; returns the port (the chosen one for port 0). Throws
    // std::runtime_error when it cannot.
    int Bind();
    // "https://HOST:PORT" (or http with plain HTTP), after Bind.
    std::string BaseUrl() const;
    // Serves until Stop; requests in progress are finished first.
    void Run();
    // Stops accepting; the requests under way go on. Safe from any thread.
    void Stop();
    // Ends the webhook's sending; the notices not delivered wait in the store, to be
    // sent after the next start (done at destruction too). Before an exit that cannot wait.
    void KeepNotices();

    Store& Reports();
    // Connections open now.
    int OpenConnections() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace mv::server
