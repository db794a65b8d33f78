#include "core/saved_server.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "case_names.hpp"
#include "temporary_folder.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include <csignal>
#endif

namespace ossaria {
namespace {
using test::PrintTo;
namespace fs = std::filesystem;

using Variables = std::map<std::string, std::string>;

EnvironmentLookup lookup_in(const Variables& variables) {
  return [variables](const char* name) -> std::optional<fs::path> {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return fs::path(found->second);
  };
}

struct FolderCase {
  std::string name;
  Variables variables;
  std::string folder;
};

class DataFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(DataFolderTest, FollowsTheFirstVariablePresent) {
  EXPECT_EQ(data_folder(lookup_in(GetParam().variables)).native(), fs::path(GetParam().folder).native());
}

#ifdef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Windows, DataFolderTest,
    testing::Values(
        FolderCase{"AppDataFirst", {{"APPDATA", "C:\\Users\\p\\AppData\\Roaming"}, {"HOME", "C:\\Users\\p"}},
                   "C:\\Users\\p\\AppData\\Roaming\\ossaria"},
        FolderCase{"XdgDataHomeBeforeHome", {{"XDG_DATA_HOME", "D:\\data"}, {"HOME", "C:\\Users\\p"}},
                   "D:\\data\\ossaria"},
        FolderCase{"HomeLocalShare", {{"HOME", "C:\\Users\\p"}}, "C:\\Users\\p\\.local/share\\ossaria"},
        FolderCase{"NoVariable", {}, ".\\ossaria"},
        FolderCase{"EmptyAppDataIsPresent",
                   {{"APPDATA", ""}, {"XDG_DATA_HOME", "D:\\data"}, {"HOME", "C:\\Users\\p"}}, "ossaria"},
        FolderCase{"EmptyXdgDataHomeIsPresent", {{"XDG_DATA_HOME", ""}, {"HOME", "C:\\Users\\p"}}, "ossaria"},
        FolderCase{"AppDataEndingInABackslash", {{"APPDATA", "C:\\x\\"}}, "C:\\x\\ossaria"},
        FolderCase{"AppDataWithSlashes", {{"APPDATA", "C:/x/"}}, "C:/x/ossaria"}),
    test::NameBy<&FolderCase::name>());

TEST(SavedServerPath, JoinsWithTheNativeSeparator) {
  const auto folder = data_folder(lookup_in({{"APPDATA", "C:\\Users\\p\\AppData\\Roaming"}}));
  EXPECT_EQ(saved_server_path(folder).native(), L"C:\\Users\\p\\AppData\\Roaming\\ossaria\\server.txt");
}
#else
INSTANTIATE_TEST_SUITE_P(
    Posix, DataFolderTest,
    testing::Values(FolderCase{"AppDataFirst", {{"APPDATA", "/a"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
                               "/a/ossaria"},
                    FolderCase{"XdgDataHomeBeforeHome", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/ossaria"},
                    FolderCase{"HomeLocalShare", {{"HOME", "/h"}}, "/h/.local/share/ossaria"},
                    FolderCase{"NoVariable", {}, "./ossaria"},
                    FolderCase{"EmptyAppDataIsPresent", {{"APPDATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
                               "ossaria"},
                    FolderCase{"EmptyXdgDataHomeIsPresent", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "ossaria"},
                    FolderCase{"EmptyHome", {{"HOME", ""}}, ".local/share/ossaria"},
                    FolderCase{"XdgDataHomeEndingInASlash", {{"XDG_DATA_HOME", "/x/"}}, "/x/ossaria"},
                    FolderCase{"NothingExpanded", {{"XDG_DATA_HOME", "$HOME/~"}}, "$HOME/~/ossaria"}),
    test::NameBy<&FolderCase::name>());

TEST(SavedServerPath, IsServerTxtInTheFolder) {
  EXPECT_EQ(saved_server_path("/h/.local/share/ossaria").native(), "/h/.local/share/ossaria/server.txt");
}
#endif

std::string file_content(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void put_file(const fs::path& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

TEST(DataFolderCreation, MakesMissingParentsAndLeavesAnExistingFolder) {
  TemporaryFolder temporary;
  const auto folder = temporary.path() / "a" / "b" / "ossaria";
  create_data_folder(folder);
  ASSERT_TRUE(fs::is_directory(folder));
  put_file(folder / "keep", "x");
  create_data_folder(folder);
  EXPECT_EQ(file_content(folder / "keep"), "x");
}

TEST(DataFolderCreation, FailureIsSilent) {
  TemporaryFolder temporary;
  put_file(temporary.path() / "ossaria", "a file in the way");
  create_data_folder(temporary.path() / "ossaria");
  EXPECT_EQ(read_saved_server(temporary.path() / "ossaria"), std::nullopt);
}

// Where the engine can't keep a profile, the run keeps none.
TEST(DataFolderUse, OnlyAFolderThatCanBeListedKeepsTheProfile) {
  TemporaryFolder temporary;
  const auto folder = temporary.path() / "ossaria";
  EXPECT_FALSE(data_folder_usable(folder)) << "missing";
  put_file(folder, "a file in the way");
  EXPECT_FALSE(data_folder_usable(folder)) << "a file";
  EXPECT_FALSE(data_folder_usable(folder / "below")) << "below a file";
  fs::remove(folder);
  create_data_folder(folder);
  EXPECT_TRUE(data_folder_usable(folder));
#ifndef _WIN32
  fs::create_symlink(folder, temporary.path() / "link");
  EXPECT_TRUE(data_folder_usable(temporary.path() / "link")) << "a link to a folder";
#endif
}

#ifndef _WIN32
// A player's usual umask for the length of one test, whatever the test
// runner's is.
class UsualUmask {
 public:
  UsualUmask() : previous_(umask(022)) {}
  ~UsualUmask() { umask(previous_); }
  UsualUmask(const UsualUmask&) = delete;
  UsualUmask& operator=(const UsualUmask&) = delete;

 private:
  mode_t previous_;
};

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

constexpr fs::perms mode(unsigned bits) { return static_cast<fs::perms>(bits); }

struct FolderModeCase {
  std::string name;
  std::optional<fs::perms> existing;  // the folder's mode before the start; none: no folder yet
  fs::perms after;
};

class DataFolderModeTest : public testing::TestWithParam<FolderModeCase> {};

TEST_P(DataFolderModeTest, AFolderMadeIsPrivateAndAnExistingOneKeepsItsMode) {
  UsualUmask usual;
  TemporaryFolder temporary;
  const auto folder = temporary.path() / "share" / "ossaria";
  if (GetParam().existing) {
    fs::create_directories(folder);
    fs::permissions(folder, *GetParam().existing);
  }
  create_data_folder(folder);
  EXPECT_EQ(mode_of(folder), GetParam().after);
  // Parents are no secret: made as every program makes them.
  EXPECT_EQ(mode_of(folder.parent_path()), mode(0755));
}

INSTANTIATE_TEST_SUITE_P(Modes, DataFolderModeTest,
                         testing::Values(FolderModeCase{"Missing", std::nullopt, mode(0700)},
                                         FolderModeCase{"ExistingOpenToAll", mode(0755), mode(0755)},
                                         FolderModeCase{"ExistingSharedWithTheGroup", mode(0770), mode(0770)}),
                         [](const auto& info) { return info.param.name; });

struct FileModeCase {
  std::string name;
  std::optional<fs::perms> existing;  // "server.txt" before the write; none: no file yet
};

class SavedServerModeTest : public testing::TestWithParam<FileModeCase> {};

TEST_P(SavedServerModeTest, TheWrittenFileIsPrivate) {
  UsualUmask usual;
  TemporaryFolder folder;
  if (GetParam().existing) {
    put_file(saved_server_path(folder.path()), "https://old");
    fs::permissions(saved_server_path(folder.path()), *GetParam().existing);
  }
  write_saved_server(folder.path(), "https://host");
  EXPECT_EQ(file_content(saved_server_path(folder.path())), "https://host");
  EXPECT_EQ(mode_of(saved_server_path(folder.path())), mode(0600));
}

// The file is made anew by every write, so one edited by hand and left
// readable to all becomes private too.
INSTANTIATE_TEST_SUITE_P(Modes, SavedServerModeTest,
                         testing::Values(FileModeCase{"FirstWrite", std::nullopt},
                                         FileModeCase{"ReplacingAFileReadableByAll", mode(0644)}),
                         [](const auto& info) { return info.param.name; });
#endif

struct ReadCase {
  std::string name;
  std::string content;
  std::optional<std::string> address;
};

class ReadSavedServerTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadSavedServerTest, ReadsTheAddressAndNeverRewritesTheFile) {
  TemporaryFolder folder;
  put_file(saved_server_path(folder.path()), GetParam().content);
  EXPECT_EQ(read_saved_server(folder.path()), GetParam().address);
  EXPECT_EQ(file_content(saved_server_path(folder.path())), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ReadSavedServerTest,
    testing::Values(
        ReadCase{"Plain", "https://host", "https://host"},
        ReadCase{"SpacesCrlfAndPath", "  https://host/lobby\r\n", "https://host"},
        ReadCase{"BlankLinesAndQuery", "\n\nhttp://h:81?q=1#f\n\n", "http://h:81"},
        ReadCase{"NoBreakSpaces", "\xC2\xA0https://host\xE3\x80\x80", "https://host"},
        ReadCase{"Empty", "", std::nullopt}, ReadCase{"Spaces", "   ", std::nullopt},
        ReadCase{"UpperCaseScheme", "HTTPS://host", std::nullopt},
        ReadCase{"BareHost", "play.example", std::nullopt},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBFhttps://host", std::nullopt},
        ReadCase{"Utf16", std::string("\xFF\xFEh\0t\0t\0p\0s\0:\0/\0/\0h\0", 20), std::nullopt},
        ReadCase{"InvalidUtf8", "https://h\xC0\xAF", std::nullopt},
        ReadCase{"NonAsciiHost", "https://b\xC3\xBC" "cher/x", "https://b\xC3\xBC" "cher"},
        // Found by fuzzing: white space inside stays, only the ends are trimmed.
        ReadCase{"WhiteSpaceEndingTheAuthority", "  https://hos\xE2\x80\x85/by\r\n", "https://hos\xE2\x80\x85"}),
    [](const auto& info) { return info.param.name; });

TEST(ReadSavedServer, MissingFileOrFolderGivesNothing) {
  TemporaryFolder folder;
  EXPECT_EQ(read_saved_server(folder.path()), std::nullopt);
  EXPECT_EQ(read_saved_server(folder.path() / "absent"), std::nullopt);
  fs::create_directory(saved_server_path(folder.path()));
  EXPECT_EQ(read_saved_server(folder.path()), std::nullopt);
}

// What can stand at "server.txt" instead of a plain file, each made by the
// case; `address` is what the read must give.
struct OddFileCase {
  std::string name;
  std::function<void(const fs::path& file)> make;
  std::optional<std::string> address;
};

void put_sized_file(const fs::path& path, std::size_t size) {
  put_file(path, "https://host/");
  fs::resize_file(path, size);  // NULs after the path: valid UTF-8, dropped with the path
}

#ifndef _WIN32
void put_fifo(const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); }

void put_socket(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  close(fd);  // the socket file stays
}

// The read in a child process held to 10 seconds and 512 MiB of address
// space, so a read that waits or runs away fails the case instead of the
// test run.
std::optional<std::string> read_bounded(const fs::path& folder) {
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    alarm(10);
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer's own mappings need more
    const rlimit memory{512u << 20, 512u << 20};
    setrlimit(RLIMIT_AS, &memory);
#endif
    try {
      const auto address = read_saved_server(folder);
      const std::string text = address ? "+" + *address : "-";
      const auto written = write(report[1], text.data(), text.size());
      _exit(written == static_cast<long>(text.size()) ? 0 : 1);
    } catch (...) {
      _exit(2);  // out of memory: the read ran away
    }
  }
  close(report[1]);
  std::string text;
  char chunk[256];
  for (long got = 0; (got = read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the read did not end by itself (status " << status << ")";
    return "did not end";
  }
  if (text == "-") return std::nullopt;
  return text.substr(1);
}
#else
std::optional<std::string> read_bounded(const fs::path& folder) { return read_saved_server(folder); }
#endif

class OddSavedFileTest : public testing::TestWithParam<OddFileCase> {};

TEST_P(OddSavedFileTest, IsReadWithoutWaitingAndUpToTheLimit) {
  TemporaryFolder folder;
  GetParam().make(saved_server_path(folder.path()));
  EXPECT_EQ(read_bounded(folder.path()), GetParam().address);
}

std::vector<OddFileCase> odd_file_cases() {
  return {

#ifndef _WIN32
        OddFileCase{"Fifo", put_fifo, std::nullopt},
        OddFileCase{"LinkToAFifo",
                    [](const fs::path& file) {
                      put_fifo(file.parent_path() / "fifo");
                      fs::create_symlink(file.parent_path() / "fifo", file);
                    },
                    std::nullopt},
        OddFileCase{"LinkToDevZero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
                    std::nullopt},
        OddFileCase{"LinkToDevUrandom", [](const fs::path& file) { fs::create_symlink("/dev/urandom", file); },
                    std::nullopt},
        OddFileCase{"Socket", put_socket, std::nullopt},
        OddFileCase{"LinkToARegularFile",
                    [](const fs::path& file) {
                      put_file(file.parent_path() / "elsewhere", "https://host/x\n");
                      fs::create_symlink(file.parent_path() / "elsewhere", file);
                    },
                    "https://host"},
#endif
        OddFileCase{"Directory", [](const fs::path& file) { fs::create_directory(file); }, std::nullopt},
        OddFileCase{"AtTheLimit", [](const fs::path& file) { put_sized_file(file, SAVED_SERVER_LIMIT); },
                    "https://host"},
        OddFileCase{"OneByteOverTheLimit",
                    [](const fs::path& file) { put_sized_file(file, SAVED_SERVER_LIMIT + 1); }, std::nullopt},
  };
}

INSTANTIATE_TEST_SUITE_P(Files, OddSavedFileTest, testing::ValuesIn(odd_file_cases()),
                         test::NameBy<&OddFileCase::name>());

#ifndef _WIN32
// The write never goes through what stands at "server.txt": a fifo there
// would hold it, a device would take the address. Those are left as they
// are; a link to a plain file is replaced by the new file, as before.
struct OddWriteCase {
  std::string name;
  std::function<void(const fs::path& file)> make;
  fs::file_type after;  // of "server.txt" itself, not followed
};

class OddSavedFileWriteTest : public testing::TestWithParam<OddWriteCase> {};

TEST_P(OddSavedFileWriteTest, NeverWritesThroughIt) {
  TemporaryFolder folder;
  const auto file = saved_server_path(folder.path());
  GetParam().make(file);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    write_saved_server(folder.path(), "https://host");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "the write did not end by itself";
  EXPECT_EQ(fs::symlink_status(file).type(), GetParam().after);
  if (GetParam().after == fs::file_type::regular) {
    EXPECT_EQ(file_content(file), "https://host");
  }
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().extension(), entry.path() == file ? ".txt" : "") << "no temporary file is left";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OddSavedFileWriteTest,
    testing::Values(OddWriteCase{"Fifo", put_fifo, fs::file_type::fifo},
                    OddWriteCase{"LinkToAFifo",
                                 [](const fs::path& file) {
                                   put_fifo(file.parent_path() / "fifo");
                                   fs::create_symlink(file.parent_path() / "fifo", file);
                                 },
                                 fs::file_type::symlink},
                    OddWriteCase{"LinkToDevNull", [](const fs::path& file) { fs::create_symlink("/dev/null", file); },
                                 fs::file_type::symlink},
                    OddWriteCase{"Socket", put_socket, fs::file_type::socket},
                    OddWriteCase{"LinkToARegularFile",
                                 [](const fs::path& file) {
                                   put_file(file.parent_path() / "elsewhere", "https://old");
                                   fs::create_symlink(file.parent_path() / "elsewhere", file);
                                 },
                                 fs::file_type::regular},
                    OddWriteCase{"DanglingLink",
                                 [](const fs::path& file) { fs::create_symlink(file.parent_path() / "gone", file); },
                                 fs::file_type::regular}),
    test::NameBy<&OddWriteCase::name>());
#endif

// Only "server.txt" is left: no temporary file stays behind.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

TEST(WriteSavedServer, WritesTheAddressBytesAloneAndReplacesLongerContent) {
  TemporaryFolder folder;
  write_saved_server(folder.path(), "https://host");
  EXPECT_EQ(file_content(saved_server_path(folder.path())), "https://host");
  write_saved_server(folder.path(), "http://h");
  EXPECT_EQ(file_content(saved_server_path(folder.path())), "http://h");
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"server.txt"});
  EXPECT_EQ(read_saved_server(folder.path()), "http://h");
}

TEST(WriteSavedServer, FolderRemovedWhileRunningIsNotCreatedAgain) {
  TemporaryFolder temporary;
  const auto folder = temporary.path() / "ossaria";
  create_data_folder(folder);
  fs::remove_all(folder);
  write_saved_server(folder, "https://host");
  EXPECT_FALSE(fs::exists(folder));
}

#ifndef _WIN32
// A write cut short (here by a file size limit, in a child process) leaves
// the old file whole and no temporary file behind.
TEST(WriteSavedServer, FailedWriteLeavesTheOldFileWhole) {
  TemporaryFolder folder;
  write_saved_server(folder.path(), "https://old");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    write_saved_server(folder.path(), "https://a-longer-address.example");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(file_content(saved_server_path(folder.path())), "https://old");
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"server.txt"});
}
#endif

}  // namespace
}  // namespace ossaria
