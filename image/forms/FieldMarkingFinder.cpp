// The finder factory and the base description.
#include "image/forms/FieldMarkingFinder.h"

#include "image/forms/CharBoxSeriesFinder.h"
#include "image/forms/CombFieldMarkingFinder.h"
#include "image/forms/FieldMarkingTools.h"
#include "image/forms/FrameFieldMarkingFinder.h"
#include "image/forms/PartitionedFrameMarkingFinder.h"

#include "framework/Errors.h"

namespace Image {

// Picks the finder class for a marking type and keeps the state the finders build on: the image
// data, the parameters and the cells. A search runs Create, then Find, then CreateDescription,
// which takes what the base holds at that moment. Types that share a class reach it with the whole
// parameter set, Type included.
std::unique_ptr<CFieldMarkingFinder> CFieldMarkingFinder::Create( CFieldMarkingImageData* data, const CFieldMarkingParams& params )
{
	switch( params.Type ) {
		case 0:
		case 1:
		case 2:
		case 10:
			return std::make_unique<CFrameFieldMarkingFinder>( data, params );
		case 11:
			return std::make_unique<CCharBoxSeriesFinder>( data, params );
		case 12:
		case 13:
			return std::make_unique<CCombFieldMarkingFinder>( data, params );
		case 14:
			return std::make_unique<CPartitionedFrameMarkingFinder>( data, params );
		default:
			TWK_INTERNAL_ERROR( "no finder for the field-marking type" );
	}
}

CFieldMarkingFinder::CFieldMarkingFinder( CFieldMarkingImageData* data, const CFieldMarkingParams& params ) :
	ImageData( data ), Params( params )
{
	// -1 is "not given"; no line is thinner than nothing.
	TWK_ASSERT( Params.Thickness1 >= 0 && Params.Thickness2 >= 0 );
}

CFieldMarkingFinder::~CFieldMarkingFinder() = default;

CFieldMarkingImageData& CFieldMarkingFinder::Data() const
{
	// Checked here and not in the constructor, so a finder can be made before it has an image.
	TWK_ASSERT( ImageData != nullptr );
	return *ImageData;
}

Twk::CPtr<CFieldMarkingDescription> CFieldMarkingFinder::CreateDescription() const
{
	const Twk::CPtr<CFieldMarkingDescription> description( new CFieldMarkingDescription );
	// Pieces and both line rectangles stay at their defaults here.
	description->Params = Params;
	description->Cells = Cells;
	return description;
}

} // namespace Image
