#pragma once

#include <string_view>
#include <sys/types.h>

namespace posix {

/** The writer's process id in the name of a folder that holds a source set aside; 0 when not one. */
pid_t setAsideWriter(std::string_view name);

} // namespace posix
