// RunCommand: runs a command (found on PATH) to its end for test fixtures, with standard input
// from the file `input` (none: /dev/null) and its output dropped; true when it exits with 0.
//
//   pelio::test::RunCommand({"openssl", "version"});
#pragma once

#include <string>
#include <vector>

namespace pelio::test {

bool RunCommand(std::vector<std::string> args, const std::string& input = {});

} // namespace pelio::test
