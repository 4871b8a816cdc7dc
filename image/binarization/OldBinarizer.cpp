// The old binarizer, its parameters and its row fetcher.
#include "image/binarization/OldBinarizer.h"

#include "image/binarization/BinarizationRows.h"
#include "image/binarization/GreyAnal.h"
#include "image/color/ConvertImageFormat.h"
#include "image/model/ImageInfo.h"
#include "image/module/ImageServices.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

namespace Image {

// Record, version 0: the flag as one byte.
class COldBinarizationParams : public IOldBinarizationParams {
public:
	bool GetSearchSingleClusterStrips() const override { return searchSingleClusterStrips; }
	void SetSearchSingleClusterStrips( bool value ) override { searchSingleClusterStrips = value; }

	void Serialize( Twk::CArchive& archive ) override
	{
		// The version comes ahead of the flag, so this order is part of the record's format.
		archive.SerializeVersion( 0 );
		archive.Serialize( searchSingleClusterStrips );
	}

private:
	bool searchSingleClusterStrips = false;
};

TWK_REGISTER_CLASS( COldBinarizationParams, u"Image.OldBinarizationParams" );
TWK_REGISTER_CLASS( COldBinarizer, u"Image.OldBinarizer" );

// Checks the arguments, records the step in the chain, turns RGB into gray where needed, and puts
// a row fetcher over the gray image for the cached result.
Twk::CPtr<IImage> COldBinarizer::Transform( IImage* source, Twk::IObject* params, ICompoundCoordinatesConverter* chain )
{
	if( source == nullptr ) {
		TWK_INTERNAL_ERROR( "the old binarizer needs a source" );
	}
	const TImageColorType colorType = source->GetColorType();
	// Foreign parameters are refused before the chain grows.
	const auto* binarizationParams = dynamic_cast<IOldBinarizationParams*>( params );
	// A black-white source may come with null or foreign parameters, since they are not read for
	// it; for gray and RGB the pointer is dereferenced below.
	if( colorType != ICT_BlackWhite && binarizationParams == nullptr ) {
		TWK_INTERNAL_ERROR( "the old binarizer takes old binarization parameters" );
	}
	// Comes before the black-white return, so a source handed back unchanged still gets its step
	// in the chain.
	AppendStepConverter( *this, source, params, chain );
	if( colorType == ICT_BlackWhite ) {
		return source;
	}
	Twk::CPtr<IImage> gray;
	if( colorType == ICT_Gray ) {
		gray = source;
	} else if( colorType == ICT_Color ) {
		gray = CreateRGBToGrayImage( source );
	} else {
		TWK_INTERNAL_ERROR( "the old binarizer takes gray and RGB images" );
	}
	// The flag is copied into the fetcher here, so changing the parameters object afterwards does
	// not alter this image.
	const Twk::CPtr<CBinarizationImpl> fetcher( new CBinarizationImpl( gray.Ptr(), binarizationParams->GetSearchSingleClusterStrips() ) );
	return GetImageServices()->CreateCachedRLEImage( fetcher->GetImageInfo(), fetcher.Ptr() );
}

CBinarizationImpl::CBinarizationImpl( IImage* image, bool searchSingleClusterStrips ) :
	gray( image ), searchSingleClusterStrips( searchSingleClusterStrips )
{
	if( image == nullptr || image->GetColorType() != ICT_Gray ) {
		TWK_INTERNAL_ERROR( "the old binarization reads a gray image" );
	}
	const Twk::CPtr<IImageInfo> sourceInfo = image->GetImageInfo();
	width = sourceInfo->GetWidth();
	height = sourceInfo->GetHeight();
	info = Twk::CPtr<IImageInfo>( new CImageInfo( sourceInfo.Ptr(), false ) );
	const CStripGeometry geometry =
		CStripGeometry::Of( width, height, sourceInfo->GetHorizontalResolution(), sourceInfo->GetVerticalResolution() );
	analysis = std::make_unique<CGreyAnal>( geometry, searchSingleClusterStrips );
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( image );
	// The page-wide analysis happens once, here; Fetch only has to derive the thresholds of its
	// own row.
	analysis->Analyze( *reader );
}

// Defined here because the header only forward-declares CGreyAnal, and unique_ptr needs the
// complete type to delete it.
CBinarizationImpl::~CBinarizationImpl() = default;

void CBinarizationImpl::Fetch( int y, IRLEImageWriter* writer )
{
	if( y < 0 || y >= height || writer == nullptr ) {
		TWK_INTERNAL_ERROR( "a row outside the old binarizer's image" );
	}
	const Twk::CPtr<IGrayImageReader> reader = GetTypedImageReader<CGrayColor>( gray.Ptr() );
	// The row thresholds live in the analysis object, so row y has to be calculated before
	// GetRowThresholds is read below.
	analysis->CalculateRowThresholds( y );
	const CHeldGrayLine line( *reader, y );
	CRleStroke* buffer = writer->GetLineBuffer( y );
	// Black where the gray value reaches the threshold.
	writer->CommitLine( y, WriteBlackRuns( analysis->GetRowThresholds(), line.Get(), width, buffer ) );
	writer->ReleaseLine( y );
}

} // namespace Image
