/*
 * Stores and restores a single spread and a list of spreads. Both Serialize methods branch on the
 * archive's direction, and since the records carry no version, the two branches must keep the same
 * field order. A list writes its entries as object records, so loading it goes back through the
 * archive for each spread. A spread takes over its new fields only after the last read has
 * succeeded.
 */
#include "image/identity/PassportHypoteses.h"

#include "image/module/Module.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <limits>
#include <utility>

namespace Image {

TWK_REGISTER_CLASS( CPassportHypotesis, u"Image.PassportHypotesisClass" );
TWK_REGISTER_CLASS( CPassportHypoteses, u"Image.PassportHypotesesClass" );

namespace {

// The smallest object record: an empty class name.
constexpr size_t MinObjectRecordSize = 1;
// Codes are stored as unsigned 32-bit patterns, so a negative one needs the full range: -1 is
// written as 4294967295, and the casts on loading turn it back into -1.
constexpr uint64_t MaxCode = std::numeric_limits<uint32_t>::max();

} // namespace

CPassportHypotesis::CPassportHypotesis() :
	firstSheet( CreateObject<ISheetHypotesis>( u"Image.SheetHypotesisClass" ) ),
	secondSheet( CreateObject<ISheetHypotesis>( u"Image.SheetHypotesisClass" ) )
{
}

void CPassportHypotesis::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		archive.WriteCompact( static_cast<uint32_t>( layout ) );
		archive.WriteCompact( static_cast<uint32_t>( orientation ) );
		archive.WriteObject( firstSheet.Ptr() );
		archive.WriteObject( secondSheet.Ptr() );
		archive << confidence;
		return;
	}
	// Read whole before anything changes.
	const auto loadedLayout = static_cast<int32_t>( static_cast<uint32_t>( archive.ReadCompact( MaxCode ) ) );
	const auto loadedOrientation = static_cast<int32_t>( static_cast<uint32_t>( archive.ReadCompact( MaxCode ) ) );
	Twk::CPtr<ISheetHypotesis> first;
	LoadSheetHypotesis( archive, first );
	Twk::CPtr<ISheetHypotesis> second;
	LoadSheetHypotesis( archive, second );
	double loadedConfidence = 0;
	archive >> loadedConfidence;
	layout = loadedLayout;
	orientation = loadedOrientation;
	firstSheet = std::move( first );
	secondSheet = std::move( second );
	confidence = loadedConfidence;
}

IPassportHypotesis* CPassportHypoteses::GetHypotesis( int32_t index ) const
{
	TWK_ASSERT( index >= 0 && index < GetCount() );
	return hypotheses[static_cast<size_t>( index )].Ptr();
}

void CPassportHypoteses::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( hypotheses.size() );
		for( const Twk::CPtr<IPassportHypotesis>& hypothesis : hypotheses ) {
			archive.WriteObject( hypothesis.Ptr() );
		}
		return;
	}
	hypotheses.clear();
	int32_t count = 0;
	archive >> count;
	// Tested before the unsigned cast below, which would turn -1 into a count near 2 to the power
	// 64.
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// The count is checked against the bytes left before the array grows.
	archive.CheckCount( static_cast<uint64_t>( count ), MinObjectRecordSize );
	hypotheses.reserve( static_cast<size_t>( count ) );
	for( int32_t i = 0; i < count; i++ ) {
		hypotheses.push_back( archive.ReadObjectAs<IPassportHypotesis>() );
	}
}

} // namespace Image
