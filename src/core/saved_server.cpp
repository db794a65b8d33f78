#include "core/saved_server.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "core/address.hpp"

// Plain C runtime file calls: the write has to reach the disk before the
// rename, which the standard streams cannot ask for, and a read error must
// be an answer rather than an exception.
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ossaria {
namespace fs = std::filesystem;

namespace {

constexpr const char* DATA_FOLDER_NAME = "ossaria";
constexpr const char* SAVED_SERVER_FILE = "server.txt";

#ifdef _WIN32
// A pipe, a console or any other device at the path (through a link) is not
// read: only a file on a disk, and only after it is open, so that what is
// read is what was checked.
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> content;
  BY_HANDLE_FILE_INFORMATION information{};
  LARGE_INTEGER size{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0 &&
      GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) <= limit) {
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    bool failed = false;
    // One byte past the limit tells a file that grew since its size was read.
    while (bytes.size() <= limit) {
      if (!ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
        failed = true;
        break;
      }
      if (got == 0) break;
      bytes.append(chunk, got);
    }
    if (!failed && bytes.size() <= limit) content = std::move(bytes);
  }
  CloseHandle(file);
  return content;
}
int open_new_file(const fs::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
long write_some(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(size > 0x40000000 ? 0x40000000 : size));
}
bool flush_to_disk(int fd) { return _commit(fd) == 0; }
void close_file(int fd) { _close(fd); }
// No mode bits here: the folder takes the access rules of %APPDATA%, which
// only its user may read.
void make_private_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directory(folder, ignored);
}
#else
// Private to the player, as browsers keep their profiles: the folder holds
// the session cookies, which no other account on the machine may read.
constexpr mode_t DATA_FOLDER_MODE = 0700;
constexpr mode_t SAVED_SERVER_MODE = 0600;

// Opened without waiting (a fifo with no writer would hold open() and
// read() for ever) and never as a controlling terminal; then only a regular
// file is read, as fstat of the open file says, so what is read is what was
// checked. A device, fifo or socket there (through a link too) reads as
// nothing, and so does a directory.
std::optional<std::string> read_regular_file(const fs::path& path, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) <= limit) {
    std::string bytes;
    char chunk[4096];
    long got = 0;
    // One byte past the limit tells a file that grew since fstat.
    while (bytes.size() <= limit && (got = read(fd, chunk, sizeof chunk)) != 0) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
    if (got >= 0 && bytes.size() <= limit) content = std::move(bytes);
  }
  close(fd);
  return content;
}
int open_new_file(const fs::path& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, SAVED_SERVER_MODE);
}
long write_some(int fd, const char* data, std::size_t size) { return write(fd, data, size); }
bool flush_to_disk(int fd) { return fsync(fd) == 0; }
void close_file(int fd) { close(fd); }
// An existing folder fails here and keeps the mode its owner gave it.
void make_private_folder(const fs::path& folder) { mkdir(folder.c_str(), DATA_FOLDER_MODE); }
#endif

// Resumes interrupted writes; a write that takes no bytes at all ends it.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const long written = write_some(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// A name of its own beside "server.txt", so that two launchers writing at
// once never share a half-written file.
fs::path temporary_path(const fs::path& target) {
  std::random_device random;
  const auto tag = (static_cast<unsigned long long>(random()) << 32) ^ random();
  // Appended piece by piece: "." + std::string trips a false -Wrestrict in
  // GCC 12's libstdc++ at -O3 (GCC bug 105329).
  fs::path temporary = target;
  temporary += ".";
  temporary += std::to_string(tag);
  temporary += ".tmp";
  return temporary;
}

bool write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = open_new_file(path);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes) && flush_to_disk(fd);
  close_file(fd);
  return written;
}

}  // namespace

std::optional<fs::path> process_environment(const char* name) {
#ifdef _WIN32
  // The wide environment, so that a non-ASCII profile path stays whole.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
#else
  const char* value = std::getenv(name);
#endif
  if (value == nullptr) return std::nullopt;
  return fs::path(value);
}

void set_process_variable(const char* name, const fs::path& value) {
#ifdef _WIN32
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  _wputenv_s(wide_name.c_str(), value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

fs::path data_folder(const EnvironmentLookup& environment) {
  fs::path base;
  if (auto app_data = environment("APPDATA")) {
    base = std::move(*app_data);
  } else if (auto xdg_data = environment("XDG_DATA_HOME")) {
    base = std::move(*xdg_data);
  } else if (auto home = environment("HOME")) {
    base = std::move(*home) / ".local/share";
  } else {
    base = ".";
  }
  return base / DATA_FOLDER_NAME;
}

// The parents as every program makes them; only the data folder itself is
// private.
void create_data_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder.parent_path(), ignored);
  make_private_folder(folder);
}

bool data_folder_usable(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  fs::directory_iterator listing(folder, error);
  return !error;
}

fs::path saved_server_path(const fs::path& folder) { return folder / SAVED_SERVER_FILE; }

std::optional<std::string> read_saved_server(const fs::path& folder) {
  const auto content = read_regular_file(saved_server_path(folder), SAVED_SERVER_LIMIT);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return server_origin(trim_white_space(*content));
}

// The new content goes to a file of its own first and then replaces
// "server.txt" in one rename, so a crash or a power cut leaves either the old
// address or the new one, never an empty file. The folder is not created
// here: a folder removed while running makes the write fail, as it should.
void write_saved_server(const fs::path& folder, std::string_view address) {
  const fs::path target = saved_server_path(folder);
  // The rename never opens what it replaces, so nothing is ever written
  // through "server.txt"; but a fifo, device or socket there, or a link to
  // one, is the player's and is left as it is (the address then holds for
  // this run only). A link to a regular file is replaced by the new file,
  // as every write makes the file anew.
  std::error_code ignored;
  const auto existing = fs::status(target, ignored).type();
  if (existing != fs::file_type::regular && existing != fs::file_type::not_found) return;
  const fs::path temporary = temporary_path(target);
  if (!write_new_file(temporary, address)) {
    fs::remove(temporary, ignored);
    return;
  }
  std::error_code renamed;
  fs::rename(temporary, target, renamed);
  if (renamed) fs::remove(temporary, ignored);
}

}  // namespace ossaria
