// Checked file positioning: targets inside the file are reached from every
// origin, targets outside it (or an overflowing sum) are the invalid-file error.
#include "image/model/SeekFile.h"
#include "image/module/ErrorIds.h"
#include "tests/support/TestSupport.h"

#include "framework/File.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Image;

namespace {

// The calls of the first test build on one another, each answering the new absolute position: 40,
// then 40 + 10 = 50, then 50 - 50 = 0. The second test makes a new 100-byte file at position 50
// for each row, so no row depends on the one before. A refused seek must name the file in its
// error and leave the position at 50.
TEST( SeekFileTest, TargetsInsideTheFileAreReachedFromEveryOrigin )
{
	Twk::CMemoryFile file( std::vector<uint8_t>( 100, 0 ) );
	EXPECT_EQ( SeekFile( file, 40, Twk::CBaseFile::SeekBegin ), 40 );
	EXPECT_EQ( SeekFile( file, 10, Twk::CBaseFile::SeekCurrent ), 50 );
	EXPECT_EQ( SeekFile( file, -50, Twk::CBaseFile::SeekCurrent ), 0 );
	EXPECT_EQ( SeekFile( file, -1, Twk::CBaseFile::SeekEnd ), 99 );
	EXPECT_EQ( file.GetPosition(), 99 );
	// An empty file accepts position 0 although that is its end, while position 100 is refused in
	// a file of 100 bytes.
	Twk::CMemoryFile empty;
	EXPECT_EQ( SeekFile( empty, 0, Twk::CBaseFile::SeekEnd ), 0 );
}

TEST( SeekFileTest, TargetsOutsideTheFileAreTheInvalidFileErrorNamingIt )
{
	// Added to 50 or to 100 this exceeds int64_t, so the target cannot be checked by simply
	// summing first.
	const int64_t huge = std::numeric_limits<int64_t>::max();
	const struct {
		int64_t offset;
		int origin;
	} cases[] = {
		{ 100, Twk::CBaseFile::SeekBegin },
		{ -1, Twk::CBaseFile::SeekBegin },
		{ 0, Twk::CBaseFile::SeekEnd },
		{ 51, Twk::CBaseFile::SeekCurrent },
		{ -51, Twk::CBaseFile::SeekCurrent },
		{ huge, Twk::CBaseFile::SeekEnd },
		{ huge, Twk::CBaseFile::SeekCurrent },
	};
	for( const auto& row : cases ) {
		SCOPED_TRACE( testing::Message() << row.offset << " from " << row.origin );
		Twk::CMemoryFile file( std::vector<uint8_t>( 100, 0 ) );
		file.SetFileName( u"page.doc" );
		file.Seek( 50, Twk::CBaseFile::SeekBegin );
		try {
			SeekFile( file, row.offset, row.origin );
			ADD_FAILURE() << "no error";
		} catch( const Twk::CCheckError& error ) {
			EXPECT_TRUE( error.Is( ERR_IMAGE_INVALID_IMAGE_FILE ) );
			EXPECT_EQ( error.Param( 0 ), u"page.doc" );
		}
		EXPECT_EQ( file.GetPosition(), 50 );
	}
	Twk::CMemoryFile empty;
	EXPECT_CHECK_ERROR( SeekFile( empty, 1, Twk::CBaseFile::SeekBegin ), ERR_IMAGE_INVALID_IMAGE_FILE );
	EXPECT_INTERNAL_ERROR( SeekFile( empty, 0, 3 ) );
}

} // namespace
