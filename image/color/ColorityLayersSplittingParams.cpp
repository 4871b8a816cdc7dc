/*
 * Holds the colour choice for a split and saves or restores it as a versioned record. Hue ranges
 * are checked before they are stored, and loading collects every value in locals first, so a
 * rejected value leaves the object as it was. Writing and reading must keep the same field order.
 * A separate function turns a code into hue centres.
 */
#include "image/color/ColorityLayersSplittingParams.h"

#include "image/module/Module.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include <algorithm>

namespace Image {

TWK_REGISTER_CLASS( CColorityLayersSplittingParams, u"Image.ColorityLayersSplittingParams" );

Twk::CArray<int> GetColorityCodeHues( int32_t code )
{
	static constexpr int centres[] = { 29, 40, 120, 132, 160, 180 };
	if( code == 0 ) {
		// Red lies at both ends of the hue scale, so it needs a centre at each.
		return { 0, 255 };
	}
	if( code >= 1 && code <= 6 ) {
		// Codes start at 1 and the table at 0: code 3 reads centres[2], which is 120.
		return { centres[code - 1] };
	}
	return {};
}

namespace {

bool IsValidHueRange( const CHueRange& range )
{
	return range.InnerTolerance <= range.OuterTolerance;
}

} // namespace

void CColorityLayersSplittingParams::SetColorities( const Twk::CArray<int32_t>& newColorities )
{
	// GetColorities returns a reference to this member, so a caller can pass it straight back.
	if( &newColorities != &colorities ) {
		colorities = newColorities;
	}
}

void CColorityLayersSplittingParams::SetHueRanges( const Twk::CArray<CHueRange>& ranges )
{
	if( &ranges == &hueRanges ) {
		return;
	}
	// The check precedes the assignment, so one bad range keeps the old list whole.
	TWK_ASSERT( std::all_of( ranges.begin(), ranges.end(), IsValidHueRange ) );
	hueRanges = ranges;
}

void CColorityLayersSplittingParams::SetBackgroundColor( const CRGBColor& color )
{
	backgroundColor = color;
	hasBackgroundColor = true;
}

void CColorityLayersSplittingParams::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( colorities.size() );
		for( const int32_t code : colorities ) {
			archive << code;
		}
		archive << static_cast<int32_t>( hueRanges.size() );
		for( const CHueRange& range : hueRanges ) {
			// The outer tolerance goes before the inner, unlike the member order in CHueRange; the
			// reading loop mirrors it.
			archive << range.Hue << range.OuterTolerance << range.InnerTolerance;
		}
		archive.WriteObject( colorAreaClassifier.Ptr() );
		archive << backgroundColor.Blue << backgroundColor.Green << backgroundColor.Red;
		archive << hasBackgroundColor << cleanedImageNeeded;
		return;
	}
	// Everything is read before anything changes.
	const auto readCount = [&archive]( size_t itemSize ) {
		int32_t count = 0;
		archive >> count;
		// A negative count is refused before the cast, where -1 would turn into a huge unsigned
		// value. CheckCount then runs before an array is sized by the count.
		if( count < 0 ) {
			archive.ThrowBadArchive();
		}
		archive.CheckCount( static_cast<uint64_t>( count ), itemSize );
		return static_cast<size_t>( count );
	};
	Twk::CArray<int32_t> loadedColorities( readCount( sizeof( int32_t ) ) );
	for( int32_t& code : loadedColorities ) {
		archive >> code;
	}
	Twk::CArray<CHueRange> loadedRanges( readCount( 3 ) );
	for( CHueRange& range : loadedRanges ) {
		archive >> range.Hue >> range.OuterTolerance >> range.InnerTolerance;
		if( !IsValidHueRange( range ) ) {
			archive.ThrowBadArchive();
		}
	}
	Twk::CPtr<IBinaryClassifier> loadedClassifier = archive.ReadObjectAs<IBinaryClassifier>();
	CRGBColor loadedColor{ 0, 0, 0 };
	archive >> loadedColor.Blue >> loadedColor.Green >> loadedColor.Red;
	bool loadedHasColor = false;
	bool loadedCleanedNeeded = false;
	archive >> loadedHasColor >> loadedCleanedNeeded;

	colorities.swap( loadedColorities );
	hueRanges.swap( loadedRanges );
	colorAreaClassifier.Swap( loadedClassifier );
	backgroundColor = loadedColor;
	hasBackgroundColor = loadedHasColor;
	cleanedImageNeeded = loadedCleanedNeeded;
}

} // namespace Image
