// The entry of `zub hook-check` and the one output primitive the program's own `main` needs,
// apart from the hook's pieces (hook.hpp), so that `main` is built without a JSON library.
#pragma once

#include <string_view>

namespace zub {

// Writes all of `bytes` to `fd`. Returns false (errno set) when that fails.
bool write_all(int fd, std::string_view bytes);

// The whole `zub hook-check` run over standard input, output and error (answer_hook between
// reading and writing). Returns the exit status, which is always 0.
int hook_check_main();

}  // namespace zub
