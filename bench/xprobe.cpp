// X11 probe for the benchmarks: starts a program and times exec -> its main
// window mapped (MapNotify on the root, no polling), and closes a window the
// way a window manager's close box does (WM_DELETE_WINDOW).
//
//   xprobe start [--min-size PX] [--timeout S] [--log FILE] -- PROGRAM [ARGS...]
//       prints "pid=P window=0xW map_ms=T start_s=S size=WxH" (S: CLOCK_MONOTONIC
//       at fork, in seconds) once the window maps, then keeps the
//       program running until standard input closes (or a line arrives), ends
//       it (SIGTERM, then SIGKILL after 3 s) and prints "exit=STATUS".
//   xprobe close WINDOW [--timeout S]
//       sends WM_DELETE_WINDOW and waits for the window's UnmapNotify; prints
//       "unmap_ms=T".
//   xprobe wait-owner SELECTION [--timeout S]
//       waits until the selection (e.g. the tray's _NET_SYSTEM_TRAY_S0) has an owner.
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exit status for bad or missing arguments; kExitFailure below covers timeouts and errors from X
// or the system.
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
// Milliseconds EndChild waits after SIGTERM before it sends SIGKILL.
constexpr int kTermGraceMs = 3000;

// Every deadline and every reported _ms figure uses this CLOCK_MONOTONIC reading, so a change of
// the wall clock cannot stretch or shrink them; Start's start_s is the same value divided by 1000.
double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Used for errors no command recovers from; std::exit skips the destructors of locals, so an open
// X connection simply closes with the process.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "xprobe: %s\n", message.c_str());
    std::exit(kExitFailure);
}

// Lets Connection own the xcb connection and disconnect it when it leaves scope.
struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

// Fails instead of returning a broken connection; the screen is the one DISPLAY names, found by
// stepping the roots iterator screenNumber times, e.g. once for screen 1, stopping early if the
// server lists fewer screens.
Connection Connect(xcb_screen_t*& screen) {
    int screenNumber = 0;
    Connection conn(xcb_connect(nullptr, &screenNumber));
    if (!conn || xcb_connection_has_error(conn.get()) != 0) {
        Fail("cannot connect to the X server named by DISPLAY");
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i)
        xcb_screen_next(&it);
    screen = it.data;
    return conn;
}

// only_if_exists is 0, so the server creates the atom when nobody has used the name yet; this
// blocks for the reply, and a failed reply ends the program.
xcb_atom_t Atom(xcb_connection_t* conn, const char* name) {
    const auto cookie = xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(conn, cookie, nullptr), &std::free);
    if (!reply) Fail(std::string("cannot intern atom ") + name);
    return reply->atom;
}

// Makes sure the server has applied every request sent so far.
void Sync(xcb_connection_t* conn) {
    // A round trip whose reply is thrown away: the server answers only after it has handled every
    // earlier request on this connection.
    std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
}

// Replaces this client's event mask on the window, then syncs, so the selection is in force before
// the caller forks or sends anything and the resulting map or unmap cannot be missed.
void SelectEvents(xcb_connection_t* conn, xcb_window_t window, uint32_t mask) {
    const uint32_t values[] = {mask};
    xcb_change_window_attributes(conn, window, XCB_CW_EVENT_MASK, values);
    Sync(conn);
}

// Waits for the next event until deadlineMs; nullptr on timeout.
xcb_generic_event_t* WaitEvent(xcb_connection_t* conn, double deadlineMs) {
    for (;;) {
        // Events already queued are returned before the socket is looked at again.
        if (xcb_generic_event_t* event = xcb_poll_for_event(conn)) return event;
        if (xcb_connection_has_error(conn) != 0) Fail("lost the X connection");
        const double left = deadlineMs - NowMs();
        if (left <= 0) return nullptr;
        pollfd pfd{xcb_get_file_descriptor(conn), POLLIN, 0};
        // The wait is the time left plus one millisecond, so a fraction under a millisecond does
        // not spin with a zero timeout; EINTR just goes round the loop, and a readable socket is
        // read by the next xcb_poll_for_event.
        const int rc = poll(&pfd, 1, static_cast<int>(left) + 1);
        if (rc < 0 && errno != EINTR) Fail("poll failed");
    }
}

// The window's size as "WxH" if both sides reach minSize, else empty.
std::string SizeIfLargeEnough(xcb_connection_t* conn, xcb_window_t window, int minSize) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(conn, xcb_get_geometry(conn, window), nullptr), &std::free);
    // A failed reply, e.g. for a window already gone, counts as too small; with minSize 40 a 22x22
    // tray icon gives the empty string.
    if (!geometry || geometry->width < minSize || geometry->height < minSize) return {};
    return std::to_string(geometry->width) + "x" + std::to_string(geometry->height);
}

// Returns the raw wait status; it polls waitpid every 5 ms for up to kTermGraceMs, and only after
// the grace sends SIGKILL and waits without a limit.
int EndChild(pid_t pid) {
    int status = 0;
    // The child leads its own process group, so helpers it spawned go too.
    kill(-pid, SIGTERM);
    const double deadline = NowMs() + kTermGraceMs;
    while (NowMs() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // The leader is reaped, but other members of its group may still run, so they are
            // killed as well.
            kill(-pid, SIGKILL);
            return status;
        }
        usleep(5000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// For example an exit with code 0 gives "0", and death by SIGTERM gives "signal15".
std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal" + std::to_string(WTERMSIG(status));
    return "unknown";
}

// Options are read up to "--"; an option without a following argument falls through to the
// unknown-argument error, and atoi or atof turn text that is not a number into 0.
int Start(int argc, char** argv) {
    int minSize = 40;
    double timeoutS = 20;
    std::string logPath = "/dev/null";
    int i = 0;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--min-size" && i + 1 < argc) {
            minSize = std::atoi(argv[++i]);
        } else if (arg == "--timeout" && i + 1 < argc) {
            timeoutS = std::atof(argv[++i]);
        } else if (arg == "--log" && i + 1 < argc) {
            logPath = argv[++i];
        } else {
            std::fprintf(stderr, "xprobe start: unknown argument %s\n", arg.c_str());
            return kExitUsage;
        }
    }
    // Reached when no "--" came or nothing follows it, e.g. "xprobe start --timeout 5 --".
    if (i >= argc) {
        std::fprintf(stderr, "xprobe start: no program given\n");
        return kExitUsage;
    }

    xcb_screen_t* screen = nullptr;
    Connection conn = Connect(screen);
    // Selected on the root before the fork, so the map of any top-level window the program creates
    // is reported; maps made by other clients on the display arrive here too.
    SelectEvents(conn.get(), screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);

    std::fflush(stdout);
    // Taken just before fork, so map_ms includes the fork and the exec.
    const double startMs = NowMs();
    const pid_t pid = fork();
    if (pid < 0) Fail("fork failed");
    if (pid == 0) {
        // Both sides set the group, so it exists before exec and before EndChild can signal -pid,
        // whichever process runs first.
        setpgid(0, 0);
        // Keeps the program from sharing the probe's X socket.
        close(xcb_get_file_descriptor(conn.get()));
        // Our standard output carries the figures: keep the program's own off it.
        const int devNull = open("/dev/null", O_RDONLY);
        // A log that cannot be opened leaves the program's output on the probe's own stdout and
        // stderr.
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (devNull >= 0) dup2(devNull, STDIN_FILENO);
        if (log >= 0) {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        execvp(argv[i], argv + i);
        std::fprintf(stderr, "xprobe: cannot run %s: %s\n", argv[i], std::strerror(errno));
        // 127 is the shell's status for a command that cannot run; _exit leaves the parent's stdio
        // buffers and atexit handlers alone.
        _exit(127);
    }
    setpgid(pid, pid);

    const double deadline = startMs + timeoutS * 1e3;
    xcb_window_t mapped = XCB_WINDOW_NONE;
    double mappedMs = 0;
    std::string size;
    while (mapped == XCB_WINDOW_NONE) {
        xcb_generic_event_t* event = WaitEvent(conn.get(), deadline);
        // On timeout a child that already exited reports its own status; one still running is
        // ended and reported as "timeout".
        if (event == nullptr) {
            int status = 0;
            const bool exited = waitpid(pid, &status, WNOHANG) == pid;
            if (!exited) EndChild(pid);
            std::printf("pid=%d window=none map_ms=nan exit=%s\n", pid,
                        exited ? DescribeStatus(status).c_str() : "timeout");
            return kExitFailure;
        }
        const double atMs = NowMs();
        // Masking 0x7f clears the bit that marks events sent with SendEvent, so such maps are
        // handled as well.
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            // Tray icons and popups are small or override-redirect; the main
            // window is neither.
            if (map->override_redirect == 0) {
                // The first map that is not override-redirect and is at least minSize on both
                // sides ends the wait; smaller maps are skipped and the loop goes on.
                size = SizeIfLargeEnough(conn.get(), map->window, minSize);
                if (!size.empty()) {
                    mapped = map->window;
                    mappedMs = atMs - startMs;
                }
            }
        }
        std::free(event);
    }
    // The window id is printed in hex with 0x, which xprobe close reads back with strtoul base 0.
    std::printf("pid=%d window=0x%x map_ms=%.3f start_s=%.6f size=%s\n", pid, mapped, mappedMs,
                startMs / 1e3, size.c_str());
    std::fflush(stdout);

    // Hold the program until the caller is done with it.
    char line[64];
    // errno is cleared each round so only a fresh EINTR with nothing read retries; a line, end of
    // input, or any other error ends the hold.
    for (;;) {
        errno = 0;
        if (std::fgets(line, sizeof line, stdin) != nullptr || errno != EINTR) break;
    }
    const int status = EndChild(pid);
    std::printf("exit=%s\n", DescribeStatus(status).c_str());
    return 0;
}

// The window may be given in decimal or with 0x; --timeout is recognised only straight after the
// window.
int Close(int argc, char** argv) {
    if (argc < 1) {
        std::fprintf(stderr, "xprobe close: no window given\n");
        return kExitUsage;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[0], nullptr, 0));
    double timeoutS = 5;
    if (argc >= 3 && std::string(argv[1]) == "--timeout") timeoutS = std::atof(argv[2]);

    xcb_screen_t* screen = nullptr;
    Connection conn = Connect(screen);
    // StructureNotify on the window itself delivers its UnmapNotify and DestroyNotify to this
    // client.
    SelectEvents(conn.get(), window, XCB_EVENT_MASK_STRUCTURE_NOTIFY);

    // An ICCCM WM_PROTOCOLS message: data32[0] names the protocol, data32[1] is its timestamp;
    // sent with an empty event mask, the X server delivers it to the client that created the
    // window.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom(conn.get(), "WM_PROTOCOLS");
    message.data.data32[0] = Atom(conn.get(), "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Timing starts after both atoms are interned, so only the send-to-unmap span is measured.
    const double startMs = NowMs();
    xcb_send_event(conn.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(conn.get());

    const double deadline = startMs + timeoutS * 1e3;
    for (;;) {
        xcb_generic_event_t* event = WaitEvent(conn.get(), deadline);
        if (event == nullptr) {
            std::printf("unmap_ms=nan\n");
            return kExitFailure;
        }
        const uint8_t type = event->response_type & 0x7f;
        std::free(event);
        // Either a hide (unmap) or a destroy counts as closed; any other event is freed and
        // ignored.
        if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) break;
    }
    std::printf("unmap_ms=%.3f\n", NowMs() - startMs);
    return 0;
}

// Polls the owner every 20 ms rather than waiting for an event; the selection's name is interned,
// so one never used before still works.
int WaitOwner(int argc, char** argv) {
    if (argc < 1) {
        std::fprintf(stderr, "xprobe wait-owner: no selection given\n");
        return kExitUsage;
    }
    double timeoutS = 10;
    if (argc >= 3 && std::string(argv[1]) == "--timeout") timeoutS = std::atof(argv[2]);
    xcb_screen_t* screen = nullptr;
    Connection conn = Connect(screen);
    const xcb_atom_t selection = Atom(conn.get(), argv[0]);
    const double deadline = NowMs() + timeoutS * 1e3;
    while (NowMs() < deadline) {
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
            xcb_get_selection_owner_reply(conn.get(),
                                          xcb_get_selection_owner(conn.get(), selection), nullptr),
            &std::free);
        if (reply && reply->owner != XCB_WINDOW_NONE) {
            std::printf("owner=0x%x\n", reply->owner);
            return 0;
        }
        usleep(20000);
    }
    std::fprintf(stderr, "xprobe: nobody took %s within %.0f s\n", argv[0], timeoutS);
    return kExitFailure;
}

} // namespace

int main(int argc, char** argv) {
    // Writing the figures to a closed pipe then fails instead of killing the probe, so Start can
    // still end its child.
    signal(SIGPIPE, SIG_IGN);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "start") return Start(argc - 2, argv + 2);
    if (command == "close") return Close(argc - 2, argv + 2);
    if (command == "wait-owner") return WaitOwner(argc - 2, argv + 2);
    std::fprintf(
        stderr,
        "usage: xprobe start [--min-size PX] [--timeout S] [--log FILE] -- PROGRAM [ARGS...]\n"
        "       xprobe close WINDOW [--timeout S]\n");
    return kExitUsage;
}
