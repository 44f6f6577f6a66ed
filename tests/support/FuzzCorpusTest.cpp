// Runs a fuzz target (the one linked with this file) over its corpus as a plain test, every prefix
// of every input included, so the corpus guards the parser in every build, with or without libFuzzer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

TEST(FuzzCorpus, EveryInputAndEveryPrefixParsesWithoutFault)
{
    std::size_t inputs = 0;
    for (const auto& file : std::filesystem::directory_iterator(PELIO_FUZZ_CORPUS_DIR)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string input = bytes.str();
        for (std::size_t n = 0; n <= input.size(); ++n)
            EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), n), 0);
        ++inputs;
    }
    EXPECT_GT(inputs, 0u);
}
