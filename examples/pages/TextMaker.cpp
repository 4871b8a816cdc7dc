/*
 * Makes up running text by drawing words from a fixed list with a seeded generator. Paragraphs and
 * headings both build on the single-word draw and share one generator state, so the text depends
 * on the seed and on the order of the calls. Numbers come straight from mt19937 by remainder,
 * without library distributions, whose results may differ between standard libraries.
 */
#include "pages/TextMaker.h"

#include <iterator>

namespace TextPages {

namespace {

const char* const Words[] = { "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
	"not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you", "were", "their", "one",
	"all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "page", "image",
	"document", "letter", "number", "between", "through", "against", "government", "development", "information", "general",
	"different", "following", "important", "business", "question", "company", "possible", "national", "experience", "children",
	"together", "necessary", "particular", "quickly", "brown", "jumped", "over", "lazy", "morning", "evening", "market", "report",
	"figure", "account", "payment", "contract", "section", "paragraph", "agreement", "results", "system", "program", "service",
	"office", "street", "house", "water", "small", "large", "every", "should", "because", "without", "within", "whether", "during",
	"before", "after", "above", "below", "under", "again", "further", "then", "once", "here", "where", "why", "how", "both", "each",
	"few", "most", "other", "some", "such", "only", "own", "same", "than", "too", "very", "just", "county", "council", "meeting",
	"annual", "quarterly", "summary", "analysis", "scanner", "printed", "recognition", "characters", "quality", "signature" };

} // namespace

CTextMaker::CTextMaker( unsigned seed ) : random( seed ) {}

std::string CTextMaker::Word()
{
	return Words[random() % std::size( Words )];
}

std::vector<std::string> CTextMaker::Paragraph()
{
	std::vector<std::string> words;
	// Three to seven sentences of 6 to 19 words each.
	const int sentences = 3 + static_cast<int>( random() % 5 );
	for( int s = 0; s < sentences; s++ ) {
		const int length = 6 + static_cast<int>( random() % 14 );
		for( int w = 0; w < length; w++ ) {
			std::string word = Word();
			if( w == 0 ) {
				// This shift to upper case relies on each listed word starting with a lower-case
				// ASCII letter: 't' becomes 'T'.
				word[0] = static_cast<char>( word[0] - 'a' + 'A' );
			}
			if( w == length - 1 ) {
				// The last word takes no further draws, and a comma skips the draw for a number.
				// Reordering these branches changes all the text that follows for a given seed.
				word += '.';
			} else if( random() % 9 == 0 ) {
				word += ',';
			} else if( random() % 40 == 0 ) {
				// A number from 0 to 1999 replaces the whole word, even a capitalised first one.
				word = std::to_string( random() % 2000 );
			}
			words.push_back( word );
		}
	}
	return words;
}

std::string CTextMaker::Heading()
{
	std::string heading = "Annual report";
	const int words = 2 + static_cast<int>( random() % 3 );
	for( int w = 0; w < words; w++ ) {
		heading += ' ';
		heading += Word();
	}
	return heading;
}

} // namespace TextPages
