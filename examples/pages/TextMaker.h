// Running text for rendered pages: common English words, the same for each
// seed.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace TextPages {

// Sentences with a capital first, commas now and then and a full stop at the
// end.
class CTextMaker {
public:
	explicit CTextMaker( unsigned seed );

	std::string Word();
	std::vector<std::string> Paragraph();
	// "Annual report" and two to four words.
	std::string Heading();

private:
	std::mt19937 random;
};

} // namespace TextPages
