/*
 * Saves and restores the four lists of candidate side curves as one versioned record. Loading
 * fills local lists and moves them into the members only after the last curve is read.
 */
#include "image/crop/SidesHypotheses.h"

#include "framework/Archive.h"

#include <utility>

namespace Image {

namespace {

constexpr int CurrentSidesVersion = 0;
// The smallest object record: an empty class name.
constexpr size_t MinObjectRecordSize = 1;

} // namespace

void CSidesHypotheses::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentSidesVersion );
	if( archive.IsStoring() ) {
		// A list carries no side number in the record; its position alone tells which side it
		// belongs to, so the order of Sides must stay fixed.
		for( const Twk::CArray<Twk::CPtr<IImageCurve>>& side : Sides ) {
			archive << static_cast<int32_t>( side.size() );
			for( const Twk::CPtr<IImageCurve>& curve : side ) {
				archive.WriteObject( curve.Ptr() );
			}
		}
		return;
	}
	// Read whole before anything changes.
	Twk::CArray<Twk::CPtr<IImageCurve>> loaded[SideCount];
	for( Twk::CArray<Twk::CPtr<IImageCurve>>& side : loaded ) {
		int32_t count = 0;
		archive >> count;
		// Tested before the casts below, which would make a negative count huge.
		if( count < 0 ) {
			archive.ThrowBadArchive();
		}
		archive.CheckCount( static_cast<uint64_t>( count ), MinObjectRecordSize );
		side.resize( static_cast<size_t>( count ) );
		for( Twk::CPtr<IImageCurve>& curve : side ) {
			curve = archive.ReadObjectAs<IImageCurve>();
		}
	}
	for( int i = 0; i < SideCount; i++ ) {
		Sides[i] = std::move( loaded[i] );
	}
}

} // namespace Image
