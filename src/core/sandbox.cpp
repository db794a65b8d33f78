#include "core/sandbox.hpp"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

namespace ossaria {

bool sandbox_wanted(const EnvironmentLookup& environment) {
  const auto value = environment(SANDBOX_VARIABLE);
  return !(value && value->native() == std::filesystem::path("off").native());
}

bool start_without_sandbox(std::ostream& errors, std::string_view reason) {
  errors << "ossaria: the game runs without the engine's sandbox: " << reason << " (" << SANDBOX_VARIABLE
         << "=off starts without it and says nothing)" << std::endl;
  return true;
}

bool refuse_other_origins_everywhere(std::ostream& errors, std::string_view reason) {
  errors << "ossaria: the top-level rule list could not be compiled (" << reason
         << "): pages of other origins are refused in every frame" << std::endl;
  return true;
}

std::filesystem::path system_temporary_folder(const EnvironmentLookup& environment) {
  auto folder = environment("TMPDIR");
  if (folder && !folder->empty()) return *folder;
  return "/tmp";
}

std::filesystem::path launcher_cache_folder(const EnvironmentLookup& environment) {
  auto cache = environment("XDG_CACHE_HOME");
  if (cache && cache->is_absolute()) return *cache / "ossaria";
  return environment("HOME").value_or(std::filesystem::path()) / ".cache" / "ossaria";
}

namespace {

bool make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!std::filesystem::is_directory(folder, error)) return false;
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  return true;
}

}  // namespace

std::optional<std::filesystem::path> own_cache_folder(const EnvironmentLookup& environment) {
  auto folder = launcher_cache_folder(environment);
  if (!folder.is_absolute() || !make_private_folder(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> narrowed_pulse_server(const EnvironmentLookup& environment) {
  if (environment("PULSE_SERVER")) return std::nullopt;
  const auto runtime = environment("XDG_RUNTIME_DIR");
  if (!runtime || !runtime->is_absolute()) return std::nullopt;
  const auto socket = *runtime / "pulse" / "native";
  std::error_code error;
  if (!std::filesystem::is_socket(socket, error)) return std::nullopt;
  return "unix:" + socket.string();
}

// A compiled list of the launcher's few rules is under a page; four pages
// leave room for the engine's own temporary file beside it.
bool folder_takes_files(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  std::random_device random;
  const auto probe = folder / ("ossaria-probe-" + std::to_string(random()));
  bool written = false;
  {
    std::ofstream file(probe, std::ios::binary | std::ios::trunc);
    const std::string pages(16384, '\0');
    file.write(pages.data(), static_cast<std::streamsize>(pages.size()));
    file.close();
    written = !file.fail();
  }
  std::filesystem::remove(probe, error);
  return written;
}

std::optional<std::filesystem::path> temporary_folder_replacement(
    const EnvironmentLookup& environment, const std::optional<std::filesystem::path>& own_cache) {
  if (!own_cache || folder_takes_files(system_temporary_folder(environment))) return std::nullopt;
  // Private to the player: the rule list is compiled there.
  auto own = *own_cache / "tmp";
  if (!make_private_folder(own) || !folder_takes_files(own)) return std::nullopt;
  return own;
}

void StartNotices::add(std::string_view text) { pending.emplace_back(text); }

std::string StartNotices::take() {
  std::string text;
  for (const auto& notice : pending) {
    if (!text.empty()) text += "\n";
    text += notice;
  }
  pending.clear();
  return text;
}

}  // namespace ossaria
