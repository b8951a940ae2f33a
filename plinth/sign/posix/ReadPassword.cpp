/*
 * Reads the signing password from the environment variable when that is set. Otherwise it reads
 * from the controlling terminal with echo off, one byte at a time up to the newline. The terminal
 * settings are restored and the descriptor closed before the result is judged.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "plinth/sign/Password.h"

namespace zel::sign {

std::optional<std::string> ReadSigningPassword(std::string_view prompt) {
    if (const char* env = std::getenv(kSignPasswordEnvironment)) {
        return std::string(env);
    }
    // /dev/tty reaches the terminal even when standard input and output are redirected; without
    // one there is no password.
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    // Echo goes off before the prompt shows, so nothing typed after it is
    // seen; what was typed ahead is kept.
    termios saved{};
    const bool is_tty = ::tcgetattr(fd, &saved) == 0;
    if (is_tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still echoes the newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSANOW, &quiet);
    }
    (void)!::write(fd, prompt.data(), prompt.size());
    std::string password;
    bool ended = false;
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (c == '\n') {
            ended = true;
            break;
        }
        password.push_back(c);
    }
    if (is_tty) {
        ::tcsetattr(fd, TCSANOW, &saved);
    }
    ::close(fd);
    // End of input with nothing typed gives no password, but an empty line ended by '\n' gives an
    // empty one.
    if (!ended && password.empty()) {
        return std::nullopt;
    }
    // A line typed as "abc\r\n" comes out as "abc".
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return password;
}

}  // namespace zel::sign
