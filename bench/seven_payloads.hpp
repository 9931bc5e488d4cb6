// The payloads of the seven's eight runs, in the order the floors make them: the second run
// in a folder whose sentinel is already there, the third twice in one folder, the fourth as an
// echo-commune child. Shared by the floors of bench/, which check nothing.
#pragma once

namespace primer_bench {

inline constexpr const char* kSevenPayloads[] = {
    R"({"session_id":"sess-perchless"})",
    R"({"session_id":"sess-already-primed"})",
    R"({"session_id":"sess-twice"})",
    R"({"session_id":"sess-echo"})",
    R"({"session_id":"sess-parent","agent_id":"sub-1"})",
    R"({"session_id":"sess-verbatim"})",
    R"({"session_id":"sess-no-perch"})"};

}  // namespace primer_bench
