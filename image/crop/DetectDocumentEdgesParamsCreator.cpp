/*
 * Fills the edge settings from constant columns indexed by level, from the fixed default preset,
 * or from an archive. A preset starts as a new object made through the factory, gets all six
 * values set, and is handed to result as the last step. The archive path reads and writes its
 * fields in one fixed order, which both directions must share.
 */
#include "image/crop/DetectDocumentEdgesParamsCreator.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include <array>

namespace Image {

TWK_REGISTER_CLASS( CDetectDocumentEdgesParams, u"Image.DetectDocumentEdgesParams" );
TWK_REGISTER_CLASS( CDetectDocumentEdgesParamsCreator, u"Image.DetectDocumentEdgesParamsCreator" );

namespace {

constexpr int ParamsVersion = 0;

// Eleven levels. A column with fewer numbers would still compile and hold zeros at the high
// levels, so a change of range must revise every column.
constexpr int LevelCount = CDetectDocumentEdgesParamsCreator::MaxLevel - CDetectDocumentEdgesParamsCreator::MinLevel + 1;
using CLevelColumn = std::array<int32_t, LevelCount>;

// Columns from level -5 to 5.
constexpr CLevelColumn Mode0Parameter1 = { 52, 49, 46, 43, 40, 37, 35, 33, 31, 29, 27 };
constexpr CLevelColumn Mode0Parameter2 = { 52, 47, 43, 39, 35, 31, 29, 27, 25, 23, 21 };
constexpr CLevelColumn Mode1Parameters12 = { 52, 47, 42, 38, 34, 30, 28, 26, 24, 22, 20 };
constexpr CLevelColumn Parameter4ByLevel = { 30, 30, 30, 30, 35, 40, 45, 50, 55, 60, 65 };
constexpr CLevelColumn Parameter5ByLevel = { 60, 60, 59, 56, 53, 50, 45, 40, 35, 30, 25 };

Twk::CPtr<IDetectDocumentEdgesParams> NewParams()
{
	return Twk::CreateObject<IDetectDocumentEdgesParams>( u"Image.DetectDocumentEdgesParams" );
}

} // namespace

void CDetectDocumentEdgesParams::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( ParamsVersion );
	if( archive.IsStoring() ) {
		archive << flag << parameter1 << parameter2 << parameter4 << parameter5;
		return;
	}
	// Read whole before anything changes.
	bool newFlag = false;
	int32_t values[4] = {};
	archive >> newFlag >> values[0] >> values[1] >> values[2] >> values[3];
	flag = newFlag;
	parameter1 = values[0];
	parameter2 = values[1];
	// Parameter3 is not in the record, so values[2] and values[3] belong to Parameter4 and
	// Parameter5.
	parameter4 = values[2];
	parameter5 = values[3];
}

void CDetectDocumentEdgesParamsCreator::CreateParams( Twk::CPtr<IDetectDocumentEdgesParams>& result, int mode, int level )
{
	if( level < MinLevel || level > MaxLevel ) {
		TWK_INTERNAL_ERROR( "the document-edges level is outside -5 to 5" );
	}
	if( mode != 0 && mode != 1 ) {
		TWK_INTERNAL_ERROR( "the document-edges mode is neither 0 nor 1" );
	}
	// Level -5 is column 0 and level 5 is column 10. Level 0 picks column 5, which in mode 0 gives
	// 37, 31, 256, 40 and 50.
	const auto column = static_cast<size_t>( level - MinLevel );
	const Twk::CPtr<IDetectDocumentEdgesParams> params = NewParams();
	if( mode == 0 ) {
		params->SetFlag( false );
		params->SetParameter1( Mode0Parameter1[column] );
		params->SetParameter2( Mode0Parameter2[column] );
		params->SetParameter3( 256 );
	} else {
		params->SetFlag( true );
		// Both parameters share one column in this mode. At level 0 the preset equals the initial
		// values of a new object: true, 30, 30, 300, 40, 50.
		params->SetParameter1( Mode1Parameters12[column] );
		params->SetParameter2( Mode1Parameters12[column] );
		params->SetParameter3( 300 );
	}
	params->SetParameter4( Parameter4ByLevel[column] );
	params->SetParameter5( Parameter5ByLevel[column] );
	result = params;
}

void CDetectDocumentEdgesParamsCreator::CreateDefaultParams( Twk::CPtr<IDetectDocumentEdgesParams>& result )
{
	const Twk::CPtr<IDetectDocumentEdgesParams> params = NewParams();
	params->SetFlag( true );
	params->SetParameter1( 28 );
	params->SetParameter2( 28 );
	params->SetParameter3( 300 );
	params->SetParameter4( 100 );
	params->SetParameter5( 25 );
	result = params;
}

} // namespace Image
