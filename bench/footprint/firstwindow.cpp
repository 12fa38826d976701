// footprint-launch: starts a program under the X display of $DISPLAY and reports how long it
// took to map its first top-level window, measured on the steady clock from the moment just
// before the program is spawned to the MapNotify that the X server sends for the window.
//
//   footprint-launch [--timeout SECONDS] [--hold] -- PROGRAM [ARGS...]
//
// The root window's SubstructureNotify is selected (and the server has confirmed it) before
// the program starts, so no map can be missed. A map counts when the window is a child of the
// root, not override-redirect (menus, tool tips), and its _NET_WM_PID is the program or one
// of its descendants; a window without _NET_WM_PID counts too (the program is the only
// client that maps windows meanwhile), and the line says which rule matched.
//
// After the map it reads the window's picture from the X server every two milliseconds until it
// holds more than one colour: the program has painted into it (a window the server fills with
// its background colour at the map is one colour; that is not the program's paint).
//
// Prints one line:  first_window_ms=12.345 first_paint_ms=23.456 pid=PID window=0xID
//                   match=pid|nopid   (first_paint_ms=-1 when nothing was painted in time)
// Without --hold the program is then ended (SIGTERM to its process group, SIGKILL after
// 5 s). With --hold it keeps running and the launcher waits for it to end, so that a script
// can measure it and end it by the printed pid. Exit status 0 when a window was seen.

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

volatile sig_atomic_t g_stop = 0;

int qMaxInt(int a, int b) {
    return a > b ? a : b;
}

double nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The parent of a process from /proc; 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* file = std::fopen(path, "r");
    if (!file)
        return 0;
    char buffer[1024];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const char* close = std::strrchr(buffer, ')');
    if (!close)
        return 0;
    char state = 0;
    int parent = 0;
    if (std::sscanf(close + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return pid_t(parent);
}

bool isSelfOrDescendant(pid_t pid, pid_t ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        if (pid == ancestor)
            return true;
        pid = parentOf(pid);
    }
    return false;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// _NET_WM_PID of a window; -1 when it has none.
long windowPid(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t pidAtom) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    long pid = -1;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        pid = long(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
    std::free(reply);
    return pid;
}

void endProgram(pid_t pid) {
    kill(-pid, SIGTERM);
    const double deadline = nowMs() + 5000;
    while (nowMs() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return;
        usleep(10000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// True when the picture holds more than one pixel value.
bool paintedImage(const uint8_t* data, int length, int bytesPerPixel) {
    if (length < bytesPerPixel * 2)
        return false;
    for (int i = bytesPerPixel; i + bytesPerPixel <= length; i += bytesPerPixel) {
        if (std::memcmp(data + i, data, std::size_t(bytesPerPixel)) != 0)
            return true;
    }
    return false;
}

// When the window first shows the program's paint; -1 when not before `deadlineMs`.
double firstPaint(xcb_connection_t* connection, xcb_window_t window, double deadlineMs) {
    while (nowMs() < deadlineMs && !g_stop) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        if (!geometry)
            return -1; // the window is gone
        const uint16_t width = geometry->width;
        const uint16_t height = geometry->height;
        std::free(geometry);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
            nullptr);
        const double seenMs = nowMs();
        if (image) {
            const int length = xcb_get_image_data_length(image);
            const int pixels = int(width) * int(height);
            const int bytesPerPixel = pixels > 0 ? qMaxInt(1, length / pixels) : 4;
            const bool painted = paintedImage(xcb_get_image_data(image), length, bytesPerPixel);
            std::free(image);
            if (painted)
                return seenMs;
        }
        usleep(2000);
    }
    return -1;
}

int usage() {
    std::fputs("usage: footprint-launch [--timeout SECONDS] [--hold] -- PROGRAM [ARGS...]\n",
               stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    double timeoutMs = 60000;
    bool hold = false;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--") {
            ++first;
            break;
        }
        if (arg == "--hold")
            hold = true;
        else if (arg == "--timeout" && first + 1 < argc)
            timeoutMs = std::atof(argv[++first]) * 1000;
        else
            return usage();
    }
    if (first >= argc)
        return usage();

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("footprint-launch: cannot open the display\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t pidAtom = internAtom(connection, "_NET_WM_PID");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked request: its reply is the proof that the selection holds from here on.
    xcb_generic_error_t* error = xcb_request_check(
        connection,
        xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        std::fprintf(stderr, "footprint-launch: cannot watch the root window (error %d)\n",
                     error->error_code);
        std::free(error);
        return 1;
    }

    // Ending the launcher ends the program too. Without SA_RESTART, so that the signal
    // interrupts the waits; the program starts with the default handlers again (exec).
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) { g_stop = 1; };
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGTERM, &interrupt, nullptr);
    sigaction(SIGINT, &interrupt, nullptr);

    // The program gets its own process group, so that it ends with whatever it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const double startMs = nowMs();
    const int spawned =
        posix_spawnp(&pid, argv[first], nullptr, &attributes, argv + first, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        std::fprintf(stderr, "footprint-launch: cannot start %s: %s\n", argv[first],
                     std::strerror(spawned));
        return 1;
    }

    const int fd = xcb_get_file_descriptor(connection);
    double mappedMs = -1;
    xcb_window_t mappedWindow = 0;
    const char* match = "";
    while (mappedMs < 0 && !g_stop) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection))
                break;
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::fprintf(stderr, "footprint-launch: %s ended before it showed a window\n",
                             argv[first]);
                return 1;
            }
            const double left = startMs + timeoutMs - nowMs();
            if (left <= 0)
                break;
            pollfd waitFor{fd, POLLIN, 0};
            poll(&waitFor, 1, left < 50 ? int(left) + 1 : 50);
            continue;
        }
        const double eventMs = nowMs();
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            if (map->event == root && !map->override_redirect) {
                const long owner = windowPid(connection, map->window, pidAtom);
                if (owner < 0 || isSelfOrDescendant(pid_t(owner), pid)) {
                    mappedMs = eventMs;
                    mappedWindow = map->window;
                    match = owner < 0 ? "nopid" : "pid";
                }
            }
        }
        std::free(event);
    }

    if (mappedMs < 0) {
        if (g_stop) {
            endProgram(pid);
            return 1;
        }
        std::fprintf(stderr, "footprint-launch: no window from %s within %.0f s\n", argv[first],
                     timeoutMs / 1000);
        endProgram(pid);
        return 1;
    }
    const double paintedMs = firstPaint(connection, mappedWindow, startMs + timeoutMs);
    std::printf("first_window_ms=%.3f first_paint_ms=%.3f pid=%d window=0x%x match=%s\n",
                mappedMs - startMs, paintedMs < 0 ? -1.0 : paintedMs - startMs, int(pid),
                unsigned(mappedWindow), match);
    std::fflush(stdout);
    xcb_disconnect(connection);

    if (!hold) {
        endProgram(pid);
        return 0;
    }
    int status = 0;
    if (g_stop || (waitpid(pid, &status, 0) < 0 && errno == EINTR))
        endProgram(pid);
    return 0;
}
