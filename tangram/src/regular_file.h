// Reading the files a scene names (the scene itself, tiles on disk, the disk
// cache): only regular files, opened without blocking, and never more than a
// bound, whatever the file claims or is.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Tangram {

// Reads the whole file into out. A FIFO, device, folder or socket, a file past
// maxBytes or a failed read gives false with the reason (a static text) and an
// empty out.
bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<char>& out, const char*& why);

}  // namespace Tangram
