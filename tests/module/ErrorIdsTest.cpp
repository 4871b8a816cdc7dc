// The library's error and message ids: each is named as the framework's
// message table knows it, and raising one carries its texts.
#include "image/module/ErrorIds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Stringizing the argument keeps the expected name tied to the identifier in the row, so a renamed
// id cannot leave a stale string behind. The pair holds the id's address, so the tests work on the
// library's own object and not on a copy.
#define ID_ROW( id ) { &id, #id }

// The id's name as the framework's message table keys it.
std::string UnqualifiedName( const char* qualifiedName )
{
	const std::string name( qualifiedName );
	// "Image::ERR_IMAGE_ZIP_CODEC_ERROR" gives "ERR_IMAGE_ZIP_CODEC_ERROR". For a name without a
	// colon rfind returns npos, and adding 1 wraps to 0, so the whole name comes back.
	return name.substr( name.rfind( ':' ) + 1 );
}

TEST( ErrorIdsTest, EveryErrorIdHasItsNameAndAMessageText )
{
	const std::pair<const Twk::CError*, const char*> rows[] = {
		ID_ROW( Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT ),
		ID_ROW( Image::ERR_IMAGE_BMP_FORMAT_UNAVAILABE ),
		ID_ROW( Image::ERR_IMAGE_INVALID_IMAGE_FILE ),
		ID_ROW( Image::ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE ),
		ID_ROW( Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG ),
		ID_ROW( Image::ERR_IMAGE_COMPONENT_NOT_AVAILABLE ),
		ID_ROW( Image::ERR_IMAGE_FILE_CODEC_ERROR ),
		ID_ROW( Image::ERR_IMAGE_ZIP_CODEC_ERROR ),
		ID_ROW( Image::ERR_IMAGE_CCITT_CODEC_ERROR ),
		ID_ROW( Image::ERR_IMAGE_JPEG_CODEC_ERROR ),
		ID_ROW( Image::ERR_IMAGE_MATH_IPP_NOT_INITIALIZED ),
		ID_ROW( Image::ERR_IMAGE_MATH_IPP_INTERNAL_ERROR ),
		ID_ROW( Drennix::ERR_DX_COROUTINE_EXCEPTION ),
		ID_ROW( Drennix::ERR_DX_YAMLHELPER_SCALAR_EXPECTED ),
		ID_ROW( Drennix::ERR_DX_YAMLHELPER_MAPPING_EXPECTED ),
		ID_ROW( Drennix::ERR_DX_YAMLHELPER_SEQUENCE_EXPECTED ),
		ID_ROW( Drennix::ERR_DX_YAMLHELPER_VIRTUAL_READONLY ),
		ID_ROW( Drennix::ERR_DX_YAMLHELPER_PARSE_ERROR ),
	};
	for( const auto& [id, qualifiedName] : rows ) {
		const std::string name = UnqualifiedName( qualifiedName );
		EXPECT_EQ( std::string( id->Name() ), name );
		// A lookup that gives back the id's own name counts as a missing text, so a row passes
		// only when the table holds something else for it.
		EXPECT_NE( Twk::GetMessageText( id->Name() ), Twk::CUnicodeString( id->Name() ) ) << name;
		try {
			// Raising must leave the try block. ADD_FAILURE is not fatal, so an id that raises
			// nothing is reported by name and the loop still checks the remaining rows.
			Twk::GenerateCheck( *id, u"first" );
			ADD_FAILURE() << name << " raised nothing";
		} catch( const Twk::CCheckError& e ) {
			EXPECT_TRUE( e.Is( *id ) ) << name;
			// Parameter 0 is the first argument after the id, here "first".
			EXPECT_EQ( e.Param( 0 ), Twk::CUnicodeString( u"first" ) );
		}
	}
}

TEST( ErrorIdsTest, RaisedErrorNamesTheFileAndTheSizeLimit )
{
	try {
		// The message is searched for the path and not compared whole, so its wording may change
		// as long as it still names the file. FAIL returns from the test, so the size limit below
		// is not checked if nothing is raised here.
		Twk::GenerateCheck( Image::ERR_IMAGE_UNRECOGNIZED_IMAGE_FILE_FORMAT, u"/pages/scan.xyz" );
		FAIL();
	} catch( const Twk::CCheckError& e ) {
		EXPECT_NE( std::string( e.what() ).find( "/pages/scan.xyz" ), std::string::npos ) << e.what();
	}
	try {
		// The size goes in as the second of three parameters, with empty strings around it. Format
		// makes "32512 x 32512" of it, and that text has to turn up in the message.
		Twk::GenerateCheck( Image::ERR_IMAGE_SIZE_OF_IMAGE_TOO_BIG, u"", Twk::CUnicodeString::Format( "%d x %d", 32512, 32512 ), u"" );
		FAIL();
	} catch( const Twk::CCheckError& e ) {
		EXPECT_NE( std::string( e.what() ).find( "32512 x 32512" ), std::string::npos ) << e.what();
	}
}

TEST( ErrorIdsTest, EveryMessageIdHasItsNameAndAText )
{
	// Messages are not raised like the errors above; their text is read straight from the object
	// with UnicodeStr.
	const std::pair<const Twk::CMessage*, const char*> rows[] = {
		ID_ROW( Drennix::MSG_DX_YAMLHELPER_YAML_IN_MEMORY ),
		ID_ROW( Drennix::MSG_DX_YAMLHELPER_INVALID_VALUE ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_DATATYPE_MISALIGNMENT ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_BREAKPOINT ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_INVALID_HANDLE ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_NO_MEMORY ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_ILLEGAL_INSTRUCTION ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_ARRAY_BOUNDS_EXCEEDED ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLT_DENORMAL_OPERAND ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLT_DIVIDE_BY_ZERO ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLT_INEXACT_RESULT ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLT_INVALID_OPERATION ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLT_OVERFLOW ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLT_STACK_CHECK ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLT_UNDERFLOW ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_INT_DIVIDE_BY_ZERO ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_INT_OVERFLOW ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_PRIV_INSTRUCTION ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_STACK_OVERFLOW ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_TRAPS ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_FLOAT_MULTIPLE_FAULTS ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_MICROSOFT_CPP ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_GENERIC_DESCRIPTION ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_GENERIC_ADDRESS ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_GENERIC_PARAMS ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WITH_PARAMS ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_READ_FAULT ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WRITE_FAULT ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_EXECUTE_FAULT ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_OTHER_FAULT ),
		ID_ROW( Drennix::MSG_DX_SEH_EXCEPTION_IN_PAGE_ERROR_WITH_PARAMS ),
	};
	// The count is pinned, so a row dropped or added by accident fails here; change the number
	// together with the table.
	EXPECT_EQ( std::size( rows ), 33u );
	for( const auto& [id, qualifiedName] : rows ) {
		const std::string name = UnqualifiedName( qualifiedName );
		EXPECT_EQ( std::string( id->Name() ), name );
		EXPECT_NE( id->UnicodeStr(), Twk::CUnicodeString( id->Name() ) ) << name;
	}
	// Parameters: the code address, the data address, the kind of access.
	const Twk::CUnicodeString params[] = { u"0x401000", u"0x10", u"write" };
	// The text does not use the parameters in array order: the address comes first, then the kind
	// of access (the third), then the data address (the second). Swapping two entries of params
	// would therefore change the sentence.
	EXPECT_EQ( Drennix::MSG_DX_SEH_EXCEPTION_ACCESS_VIOLATION_WITH_PARAMS.SubstParam( params, 3 ),
		Twk::CUnicodeString( u"Access violation at address 0x401000: write of address 0x10" ) );
}

#undef ID_ROW

} // namespace
