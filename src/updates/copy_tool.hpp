#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/process.hpp"

namespace havenor {

// The copy tool that a bundle carries, beside its program.
std::filesystem::path bundled_ditto(const std::filesystem::path& bundle);

// Runs `ditto from to` and waits for it: the one found through PATH when there is one, else the copy that
// `running_bundle` carries, so that an installed bundle can copy itself whatever PATH it was started with.
std::expected<platform::ExitStatus, std::error_code> run_ditto(const std::filesystem::path& from,
                                                               const std::filesystem::path& to,
                                                               const std::optional<std::filesystem::path>& running_bundle);

}  // namespace havenor
