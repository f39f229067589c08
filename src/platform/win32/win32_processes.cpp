// Console commands and installers on Windows: CreateProcess with the output captured
// through an anonymous pipe, or in a new console and waited for.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/win/handles.h"
#include "base/win/strings.h"
#include "platform/win32/win32_probes.h"

namespace mv::platform::win32 {

using base::win::ScopedHandle;
using base::win::SystemMessage;
using base::win::Utf8ToWide;

namespace {

// The output is read in pieces of this size.
constexpr DWORD kReadPiece = 2400;
// The pipe's buffer: a child that prints much blocks less often on a full pipe.
constexpr DWORD kPipeBuffer = 64 * 1024;
// A pipe holds a few KiB and the writer stops when it is full, so after output the
// pipe is looked at again without sleeping this many times; after that the wait grows
// from 1 ms to kLongestWait, so a quiet process costs little. The process's end and
// window messages end any wait at once.
constexpr int kPollsWithoutSleep = 32;
constexpr DWORD kLongestWait = 100;

// How long to wait after `emptyPolls` looks at the pipe found nothing in a row.
DWORD WaitAfter(int emptyPolls) {
    if (emptyPolls <= kPollsWithoutSleep)
        return 0;
    const int doublings = std::min(emptyPolls - kPollsWithoutSleep - 1, 7);
    return std::min<DWORD>(DWORD{1} << doublings, kLongestWait);
}

// A started process; the thread handle is never needed and closed at once.
struct Started {
    ScopedHandle process;
    bool ok = false;
    DWORD error = 0;  // the system's error code when it did not start
};

// CreateProcessW may write into the command line, so it gets its own copy, sized to
// what was passed.
std::vector<wchar_t> MutableCommandLine(std::string_view commandLine) {
    const std::wstring wide = Utf8ToWide(commandLine);
    std::vector<wchar_t> buffer(wide.begin(), wide.end());
    buffer.push_back(L'\0');
    return buffer;
}

Started Start(std::string_view commandLine, BOOL inherit, DWORD flags, const wchar_t* workDir,
              STARTUPINFOW& startup) {
    std::vector<wchar_t> command = MutableCommandLine(commandLine);
    PROCESS_INFORMATION info{};
    Started started;
    started.ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, inherit, flags, nullptr,
                                workDir, &startup, &info) != FALSE;
    if (started.ok) {
        CloseHandle(info.hThread);
        *started.process.Receive() = info.hProcess;
    } else {
        started.error = GetLastError();
    }
    return started;
}

// Reads what the pipe holds now, in pieces; false when nothing was there or the pipe
// is broken (every writer gone).
bool ReadAvailable(HANDLE pipe, const std::function<void(std::string_view)>& onOutput) {
    bool any = false;
    char buffer[kReadPiece];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
            return any;
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, std::min(available, kReadPiece), &read, nullptr) || read == 0)
            return any;
        any = true;
        onOutput(std::string_view(buffer, read));
    }
}

// After the process ended: what the pipe holds now and nothing more, since a program it
// started may keep the pipe open and go on writing.
void ReadLeftOver(HANDLE pipe, const std::function<void(std::string_view)>& onOutput) {
    DWORD left = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &left, nullptr))
        return;
    char buffer[kReadPiece];
    while (left > 0) {
        DWORD read = 0;
        if (!ReadFile(pipe, buffer, std::min(left, kReadPiece), &read, nullptr) || read == 0)
            return;
        onOutput(std::string_view(buffer, read));
        left -= std::min(left, read);
    }
}

// Reads the output while the process runs, handling window messages, until it ends.
void DrainUntilEnd(HANDLE process, HANDLE pipe,
                   const std::function<void(std::string_view)>& onOutput,
                   const std::function<void()>& pump) {
    int emptyPolls = 0;
    for (;;) {
        emptyPolls = ReadAvailable(pipe, onOutput) ? 0 : emptyPolls + 1;
        const DWORD woke =
            MsgWaitForMultipleObjects(1, &process, FALSE, WaitAfter(emptyPolls), QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED)
            return;
        if (woke == WAIT_OBJECT_0 + 1 && pump)
            pump();
    }
}

class Win32Processes final : public IProcesses {
  public:
    bool RunCaptured(std::string_view commandLine,
                     const std::function<void(std::string_view)>& onOutput,
                     const std::function<void()>& pump) override {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        ScopedHandle readEnd, writeEnd;
        if (!CreatePipe(readEnd.Receive(), writeEnd.Receive(), &inheritable, kPipeBuffer))
            return false;
        // Only the write end goes to the child; an inherited read end would keep the
        // pipe open after the child ended.
        SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writeEnd.Get();
        startup.hStdError = writeEnd.Get();
        const Started started = Start(commandLine, TRUE, NORMAL_PRIORITY_CLASS, nullptr, startup);
        // Without the parent's copy of the write end, the pipe breaks once the child
        // (and whatever it started) is gone.
        writeEnd.Close();
        if (!started.ok)
            return false;

        DrainUntilEnd(started.process.Get(), readEnd.Get(), onOutput, pump);
        ReadLeftOver(readEnd.Get(), onOutput);
        return true;
    }

    int StartAndWait(std::string_view commandLine, std::string_view workDir, int showState,
                     std::string& failure) override {
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(showState);
        const std::wstring folder = Utf8ToWide(workDir);
        const Started started =
            Start(commandLine, FALSE, CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS,
                  folder.empty() ? nullptr : folder.c_str(), startup);
        if (!started.ok) {
            failure = SystemMessage(started.error);
            return -1;
        }
        WaitForSingleObject(started.process.Get(), INFINITE);
        DWORD exitCode = 0;
        GetExitCodeProcess(started.process.Get(), &exitCode);
        return static_cast<int>(exitCode);
    }
};

}  // namespace

std::unique_ptr<IProcesses> MakeWin32Processes() {
    return std::make_unique<Win32Processes>();
}

}  // namespace mv::platform::win32
