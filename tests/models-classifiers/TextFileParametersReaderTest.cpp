// The line reader of the text models: comments and blank lines hidden, key
// lines read exactly, record lines split at commas, spaces and tabs.
#include "image/models/TextFileParametersReader.h"

#include "tests/models-classifiers/ClassifiersFixture.h"

#include <gtest/gtest.h>

namespace {

using ClassifiersTest::WriteModelFile;
using Image::CTextFileParametersReader;

// Writes small text files, opens the reader on them and checks which lines it hands out, which key
// lines it refuses and how it cuts a record. Reading moves forward only: a key read takes the next
// line that is neither blank nor pure comment, whether or not that line fits, so the order of the
// reads must follow the text. Splitting is a static step that needs no reader.
TEST( TextFileParametersReaderTest, SkipsCommentsAndBlankLinesAndReadsKeysWithOrWithoutBlanks )
{
	// The text ends its lines with "\n", "\r\n" and a lone "\r", and its last line has no ending,
	// so one pass covers each form.
	CTextFileParametersReader reader( WriteModelFile( "// only a comment\n"
													  "\n"
													  "   FeaturesCount =  12   // twelve\r\n"
													  "Version=1\r"
													  "\t\t\n"
													  "Version = 1\n"
													  "Scale = -2.5e-3 // a // b\n"
													  "Name = TwoFeatures" ) );
	int count = 0;
	ASSERT_TRUE( reader.ReadIntValue( u"FeaturesCount", count ) );
	EXPECT_EQ( count, 12 );
	int version = 0;
	ASSERT_TRUE( reader.ReadIntValue( u"Version", version ) );
	EXPECT_EQ( version, 1 );
	version = 0;
	ASSERT_TRUE( reader.ReadIntValue( u"Version", version ) );
	EXPECT_EQ( version, 1 );
	double scale = 0;
	ASSERT_TRUE( reader.ReadDoubleValue( u"Scale", scale ) );
	EXPECT_EQ( scale, -2.5e-3 );
	Twk::CUnicodeString name;
	ASSERT_TRUE( reader.ReadStringValue( u"Name", name ) );
	EXPECT_EQ( name, u"TwoFeatures" );
	Twk::CUnicodeString line;
	EXPECT_FALSE( reader.ReadNextLine( line ) );
	EXPECT_EQ( reader.LinesLeft(), 0 );
}

TEST( TextFileParametersReaderTest, RejectedKeyLinesAreConsumed )
{
	// Each line fails for the key "FeaturesCount" (or the number kind asked);
	// the line after it is still read.
	const struct {
		const char* line;
		bool asDouble;
	} rows[] = {
		{ "FeaturesCount =", false },
		{ "= 3", false },
		{ "featurescount = 3", false },
		{ "FeaturesCount 3", false },
		{ "FeaturesCountX = 3", false },
		{ "FeaturesCount = 12abc", false },
		{ "FeaturesCount = 1.5", false },
		{ "FeaturesCount = 99999999999", false },
		{ "FeaturesCount = 1.5x", true },
		{ "FeaturesCount = inf", true },
		{ "FeaturesCount = nan", true },
		{ "FeaturesCount = 1e400", true },
	};
	for( const auto& row : rows ) {
		// The good line behind the bad one is the proof: were the bad line left in place, the read
		// of "Next" would meet it and fail.
		CTextFileParametersReader reader( WriteModelFile( std::string( row.line ) + "\nNext = 5\n" ) );
		int intValue = 0;
		double doubleValue = 0;
		EXPECT_FALSE( row.asDouble ? reader.ReadDoubleValue( u"FeaturesCount", doubleValue ) : reader.ReadIntValue( u"FeaturesCount", intValue ) )
			<< row.line;
		ASSERT_TRUE( reader.ReadIntValue( u"Next", intValue ) ) << row.line;
		EXPECT_EQ( intValue, 5 );
	}
}

TEST( TextFileParametersReaderTest, RecordLinesSplitAtCommasSpacesAndTabs )
{
	const struct {
		const char16_t* line;
		std::vector<std::u16string> tokens;
	} rows[] = {
		{ u"1,,7\t 0.5", { u"1", u"7", u"0.5" } },
		{ u", 1 ,2,", { u"1", u"2" } },
		{ u"single", { u"single" } },
		{ u" ,\t", {} },
	};
	for( const auto& row : rows ) {
		// The array starts with an old entry, so a split that appended without clearing would
		// show, above all in the row that expects no tokens.
		Twk::CArray<Twk::CUnicodeString> tokens{ u"stale" };
		CTextFileParametersReader::SplitLine( row.line, tokens );
		std::vector<std::u16string> units;
		for( const auto& token : tokens ) {
			units.push_back( token.Units() );
		}
		EXPECT_EQ( units, row.tokens );
	}
}

TEST( TextFileParametersReaderTest, AMissingFileIsTheFileError )
{
	// The folder exists and "present.txt" is written; just the name with ".missing" added has no
	// file.
	EXPECT_CHECK_ERROR( CTextFileParametersReader reader( WriteModelFile( "", "present.txt" ) + u".missing" ), Twk::ERR_FILE_ERROR );
}

} // namespace
