// segment: cuts each line of stdin with the built-in word segmenter (search mode, no
// guessing of unknown words) and prints the pieces of each input line on one output line,
// joined by " / ". Line ends ("\n", or "\r\n") are not part of the cut text.
// With --terms it prints the line's encoded search terms instead, joined by " ".
#include <iostream>
#include <string>
#include <string_view>

#include "player/manual_search/terms.hpp"
#include "player/manual_search/word_segmenter.hpp"

int main(int argc, char** argv) {
    bool terms = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--terms") {
            terms = true;
        } else {
            std::cerr << "usage: segment [--terms] < text\n";
            return 2;
        }
    }
    std::ios::sync_with_stdio(false);
    const auto& segmenter = quinlet::player::manual_search::WordSegmenter::instance();
    std::string line;
    std::string out;
    std::vector<std::string_view> pieces;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.clear();
        if (terms) {
            for (const auto& t : quinlet::player::manual_search::tokenize_terms(line)) {
                if (!out.empty()) out += ' ';
                out += t;
            }
        } else {
            pieces.clear();
            segmenter.cut_for_search(line, pieces);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (i != 0) out += " / ";
                out += pieces[i];
            }
        }
        out += '\n';
        std::cout << out;
    }
    return std::cout.good() ? 0 : 1;
}
