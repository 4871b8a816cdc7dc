// The two roads from the adjusted source to the page images of a new
// document: the ordinary one (stretch, fixed rotation, mirror, inversion,
// deskew, garbage regions) and the identity-document one, with the content
// classification that chooses between them.
#include "image/model/ImageSize.h"
#include "image/document/CreateDocumentMode.h"
#include "image/document/DocumentCreation.h"
#include "image/document/DocumentParams.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/document/ImageModification.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ImageServices.h"
#include "image/module/ProcessingImageParams.h"
#include "image/module/Settings.h"
#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"
#include "image/transform/ImageTransformer.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Factory.h"
#include "framework/Trace.h"

#include <cmath>
#include <limits>
#include <optional>

namespace Image {

namespace {

// The longest side a deskewed page may have.
constexpr int MaxDeskewedSide = 32512;
// Estimates further apart than this are reported.
constexpr double ResolutionDisagreement = 30.0;

bool ModeHas( const ICreateDocumentMode& mode, uint32_t bit )
{
	return ( mode.GetAttributes() & bit ) != 0;
}

// The pixels are left alone: a wrapper around the image reports the new resolution on both axes,
// so nothing is resampled.
Twk::CPtr<IImage> WithResolution( IImage* image, int resolution )
{
	const Twk::CPtr<CImageWithModifiedInfo> wrapped( new CImageWithModifiedInfo( image ) );
	wrapped->SetResolution( resolution, resolution );
	return Twk::CPtr<IImage>( wrapped.Ptr() );
}

// A chain from the source: the preprocessing converter first, when given.
Twk::CPtr<ICompoundCoordinatesConverter> NewPageChain( ICoordinatesConverter* preprocessingConverter, const IImage& image )
{
	Twk::CPtr<ICompoundCoordinatesConverter> chain;
	// The image passed in has already been through the preprocessing, so with a converter the
	// chain has to begin at that converter's source size. Begun at the image's own size, it would
	// not map from the coordinates the image had before the preprocessing.
	if( preprocessingConverter != nullptr ) {
		CreateCompoundCoordinatesConverter( chain, preprocessingConverter->GetSourceSize() );
		chain->Append( preprocessingConverter );
	} else {
		CreateCompoundCoordinatesConverter( chain, ImageSizeOf( image ) );
	}
	return chain;
}

void SetBit( CDocumentParams& params, uint32_t bit, bool value )
{
	params.SetAttributes( bit, value ? bit : 0u );
}

bool IsUsableEstimate( double resolution )
{
	return std::isfinite( resolution ) && resolution > 0 && resolution < std::numeric_limits<int32_t>::max();
}

} // namespace

// Builds the mask for the skew search, one bit per kind of evidence. With just the settings for
// horizontal lines and horizontal text on, the result is 4 | 16 = 20. PreparePageImages tests bits
// 1, 2, 4 and 8 by value, so a bit renumbered here has to be renumbered there too.
int GetDeskewFlagsFromSettings()
{
	int flags = 0;
	const std::pair<const Twk::CCacheSetup<bool>*, int> settings[] = { { &Setup::HorizontalBlackSquares, 1 },
		{ &Setup::VerticalBlackSquares, 2 }, { &Setup::HorizontalLines, 4 }, { &Setup::VerticalLines, 8 }, { &Setup::HorizontalText, 16 },
		{ &Setup::VerticalText, 32 } };
	for( const auto& [setting, bit] : settings ) {
		if( setting->Get() ) {
			flags |= bit;
		}
	}
	return flags;
}

// A black-white page is first turned to gray, so that it too passes through the binarizer instead
// of being returned as it is.
Twk::CPtr<IImage> CImageDocumentImpl::BinarizeAnyPage( IImage* image )
{
	TWK_ASSERT( image != nullptr );
	if( image->GetColorType() == ICT_BlackWhite ) {
		return BinarizePage( ConvertColorityToGray( image, nullptr ).Ptr() );
	}
	return BinarizePage( image );
}

// Settings 0 and 2 decide without looking at the image, so no classifier is created for them.
// Under setting 1 a class other than identity document or raw page counts as ordinary.
int CImageDocumentImpl::ClassifyContent( IImage* image, const ICreateDocumentMode* mode )
{
	switch( mode->GetIdentityDocumentSetting() ) {
		case 0:
			return CO_OrdinaryPage;
		case 2:
			return CO_IdentityDocument;
		case 1: {
			const Twk::CPtr<IImageContentClassifier> classifier =
				Twk::CreateObject<IImageContentClassifier>( u"Image.Analysis.ImageContentClassifier" );
			int32_t detail = 0;
			const int32_t content = classifier->ClassifyContent( image, detail );
			return content == ICC_IdentityDocument ? CO_IdentityDocument : content == ICC_RawPage ? CO_RawPage : CO_OrdinaryPage;
		}
		default:
			TWK_INTERNAL_ERROR( "identity-document setting other than 0, 1 or 2" );
	}
}

void CImageDocumentImpl::PrepareIdentityDocumentPage( IImage* image, IImage* bwImage, const ICreateDocumentMode* mode,
	ICoordinatesConverter* preprocessingConverter, Twk::CPtr<IImage>& page, Twk::CPtr<IImage>& bwPage )
{
	TWK_ASSERT( image != nullptr && mode != nullptr );
	TWK_ASSERT( mode->GetIdentityDocumentSetting() != 0 );
	// Source kind: a camera photo raises the photo bit, nothing clears it.
	const Twk::CPtr<IImageSourceClassifier> sourceClassifier =
		Twk::CreateObject<IImageSourceClassifier>( u"Image.Analysis.ImageSourceClassifier" );
	const bool photo = sourceClassifier->ClassifySource( image, 0 ).SourceKind == ISK_Camera || params->Has( DPB_Photo );
	SetBit( *params, DPB_Photo, photo );
	const Twk::CPtr<IIdentityDocumentPreprocessor> preprocessor =
		Twk::CreateObject<IIdentityDocumentPreprocessor>( u"Image.Analysis.IdentityDocumentPreprocessor" );
	CIdentityDocumentAnalysis analysis;
	// The analysis is made once, on the main image, and serves both Process calls below, so that
	// the page and a given black-white companion are treated alike.
	preprocessor->Analyse( image, photo, analysis );
	// A chain of the source size, so that a preprocessor that changes
	// nothing still leaves a chain of sizes.
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = NewPageChain( preprocessingConverter, *image );
	page = preprocessor->Process( image, analysis, chain.Ptr() );
	TWK_ASSERT( page != nullptr );
	converters->PageChain = chain;
	// Page resolution: the mean of the usable estimates, else the source's.
	const double r1 = analysis.FirstResolution;
	const double r2 = analysis.SecondResolution;
	const bool firstUsable = IsUsableEstimate( r1 );
	const bool secondUsable = IsUsableEstimate( r2 );
	double estimate = 0;
	if( firstUsable && secondUsable ) {
		// Estimates of 300 and 340 give 320, and as they differ by 40, more than the allowed 30,
		// they are also traced below. With 300 and NaN the result is 300, which is traced as well,
		// since one estimate is missing.
		estimate = ( r1 + r2 ) / 2;
	} else if( firstUsable || secondUsable ) {
		estimate = firstUsable ? r1 : r2;
	} else {
		estimate = image->GetImageInfo()->GetHorizontalResolution();
	}
	params->PageResolution = static_cast<int>( std::lround( estimate ) );
	params->PageSize = ImageSizeOf( *page );
	if( bwImage == nullptr ) {
		// Set before the page is binarized, because the choice of binarizer works at this
		// resolution. When a companion is given, its own resolution is recorded instead and may
		// differ from that of the page.
		params->WorkingResolution = params->PageResolution;
		bwPage = page->GetColorType() == ICT_BlackWhite ? nullptr : BinarizePage( page.Ptr() );
	} else {
		bwPage = preprocessor->Process( bwImage, analysis, nullptr );
		const Twk::CPtr<IImageInfo> bwInfo = bwImage->GetImageInfo();
		TWK_ASSERT( bwInfo->GetHorizontalResolution() == bwInfo->GetVerticalResolution() );
		params->WorkingResolution = bwInfo->GetHorizontalResolution();
	}
	if( !( firstUsable && secondUsable ) || std::fabs( r1 - r2 ) > ResolutionDisagreement ) {
		Twk::Trace( "Warning: different resolution. Info: %d %f %f \n", params->PageResolution, r1, r2 );
	}
	// The first mask is cleared and the second is set: the large-page bit goes off and the
	// changed-resolution bit comes on.
	params->SetAttributes( DPB_LargePage, DPB_ResolutionChanged );
}

void CImageDocumentImpl::PreparePageImages( IImage* image, IImage* bwImage, bool photo, const ICreateDocumentMode* mode,
	ICoordinatesConverter* preprocessingConverter, Twk::CPtr<IImage>& pageOut, Twk::CPtr<IImage>& bwOut )
{
	TWK_ASSERT( image != nullptr );
	// 1. The page chain.
	const Twk::CPtr<ICompoundCoordinatesConverter> chain = NewPageChain( preprocessingConverter, *image );
	// 2.
	TWK_ASSERT( bwImage == nullptr || ( image->GetColorType() != ICT_BlackWhite && ImageSizeOf( *bwImage ) == ImageSizeOf( *image ) ) );
	TWK_ASSERT( mode != nullptr );
	Twk::CPtr<IImage> page( image );
	Twk::CPtr<IImage> bw( bwImage );
	const Twk::CPtr<IImageServices> services = GetImageServices();
	// 3. Processing parameters; the binarizer choice works at their resolution.
	const uint32_t options = ( photo ? GetProcessingImageParams::UseEstimatedResolution : 0 )
		| ( ModeHas( *mode, CDMB_UseModeResolution ) ? GetProcessingImageParams::UseGivenResolutions : 0 )
		| ( ModeHas( *mode, CDMB_ResolutionFromPaperSize ) ? GetProcessingImageParams::JudgeByPageSize : 0 )
		| ( ModeHas( *mode, CDMB_DoubleLowResolutions ) ? GetProcessingImageParams::StretchLowResolutions : 0 );
	// The record carries two resolutions. ProcessingResolution is the one the stretched images
	// have while they are turned, binarized and searched for skew; Resolution is the one the
	// finished page is given at the end.
	const GetProcessingImageParams::CResult record = services->GetProcessingImageParams( page->GetImageInfo().Ptr(), options,
		mode->GetHorizontalResolution(), mode->GetVerticalResolution(), mode->GetPaperSize() );
	params->WorkingResolution = record.ProcessingResolution;
	// 4, 5. Stretch.
	Twk::CPtr<ICoordinatesConverter> step;
	StretchPageImages( step, page, bw, record.Size, record.ProcessingResolution );
	// The stretch runs even when the size stays the same, since it also sets the resolution. Its
	// converter is then an identity, and the chain is left without it.
	if( step->GetSourceSize() != step->GetResultSize() ) {
		chain->Append( step.Ptr() );
	}
	MarkCreationStep( "stretch" );
	{
		const Twk::CPtr<IImageInfo> info = page->GetImageInfo();
		TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	}
	// 6 to 9. Fixed rotation, mirror, inversion.
	const bool neighbourhoodFill = ModeHas( *mode, CDMB_RotationFillNeighbours );
	std::optional<CBlankImageColor> fill;
	// The fill colour is chosen on first need, from the page as it stands then, and kept for a
	// later rotation. A page that is not rotated at all never has it computed.
	const auto rotationFill = [&]() {
		if( !fill.has_value() ) {
			fill = ChooseRotationFill( page.Ptr(), ModeHas( *mode, CDMB_FillColorFromImage ), mode->GetFillColor(), nullptr );
		}
		return *fill;
	};
	const Twk::rational fixedAngle = mode->GetRotationAngle();
	// The order of rotation, mirror and deskew in the chain has to be the order in which the
	// pixels are changed, because the garbage regions are later mapped through it. A step applied
	// without its Append would put them in the wrong place.
	if( fixedAngle != Twk::rational( 0 ) ) {
		RotatePageImages( step, page, bw, fixedAngle, rotationFill(), neighbourhoodFill );
		chain->Append( step.Ptr() );
	}
	if( ModeHas( *mode, CDMB_Mirror ) ) {
		MirrorPageImages( step, page, bw );
		chain->Append( step.Ptr() );
	}
	// Inversion moves no pixel, so it has no converter to append.
	if( ModeHas( *mode, CDMB_Invert ) ) {
		InvertPageImages( page, bw );
	}
	MarkCreationStep( "rotation" );
	SetBit( *params, DPB_NoTextLayerBinarization, ModeHas( *mode, CDMB_NoTextLayerBinarization ) );
	// 10. Skew.
	const Twk::CPtr<ISkewAngles> givenAngles = mode->GetSkewAngles();
	// Given angles are only recorded: the page is not turned by them here. They exclude a search,
	// hence the demand that the search flags be 0.
	if( givenAngles != nullptr ) {
		TWK_ASSERT( mode->GetSkewSearchFlags() == 0 );
		params->SkewAngles = givenAngles;
	} else {
		int flags = mode->GetSkewSearchFlags();
		// The settings replace the kinds of evidence but cannot start a search: a mode with flags
		// 0 keeps 0.
		if( flags != 0 && Setup::OwerwriteDeskewFlags.Get() ) {
			flags = GetDeskewFlagsFromSettings();
		}
		Twk::CPtr<ISkewAngles> found;
		if( !ModeHas( *mode, CDMB_SkewOnBinarizedPage ) ) {
			constexpr int RunEvidence = 1 | 2 | 4 | 8;
			// Bits 1 to 8 stand for black squares and lines, and for these the search is given a
			// black-white page. With text evidence alone, 16 or 32, a gray or colour page is
			// searched without binarizing it first.
			if( bw == nullptr && page->GetColorType() != ICT_BlackWhite && ( flags & RunEvidence ) != 0 ) {
				bw = BinarizePage( page.Ptr() );
				MarkCreationStep( "binarization" );
			}
			found = services->FindSkewAngles( page.Ptr(), bw.Ptr(), static_cast<uint32_t>( flags ), nullptr );
		} else {
			// This replaces a companion that came with the image, and the search then sees the
			// binarized page in both roles.
			bw = BinarizeAnyPage( page.Ptr() );
			MarkCreationStep( "binarization" );
			found = services->FindSkewAngles( bw.Ptr(), bw.Ptr(), static_cast<uint32_t>( flags ), nullptr );
		}
		TWK_ASSERT( found != nullptr );
		params->SkewAngles = found;
		MarkCreationStep( "skew" );
		const Twk::rational angle = found->GetAngle();
		const Twk::CPtr<IImageRotationParams> rotation = Twk::CreateObject<IImageRotationParams>( u"Image.RotationParams" );
		// The page is turned by the opposite of the found skew: a skew of 2 is undone by a
		// rotation of -2. The resulting size is asked for before any pixel is turned, so an
		// oversized page costs no rotation.
		rotation->SetAngle( -angle );
		Twk::CSize rotatedSize;
		TWK_ASSERT( Twk::CreateObject<IImageTransformer>( u"Image.RotationalImageTransformer" )
						->GetResultSize( ImageSizeOf( *page ), rotation.Ptr(), rotatedSize ) );
		if( rotatedSize.cx <= MaxDeskewedSide && rotatedSize.cy <= MaxDeskewedSide ) {
			if( angle != Twk::rational( 0 ) ) {
				RotatePageImages( step, page, bw, -angle, rotationFill(), neighbourhoodFill );
				chain->Append( step.Ptr() );
				MarkCreationStep( "deskew" );
			}
		} else {
			// The page was not turned, so the angles found must not be recorded as if it had been.
			// A fresh object takes their place.
			params->SkewAngles = new CSkewAngles;
		}
	}
	// 11. Regions with garbage, erased on the black-white page.
	const IRegionsWithGarbage* garbage = mode->GetRegionsWithGarbage();
	if( garbage != nullptr && garbage->GetCount() > 0 ) {
		if( bw == nullptr && page->GetColorType() != ICT_BlackWhite ) {
			bw = BinarizePage( page.Ptr() );
		}
		const Twk::CPtr<IImageModification> modification = Twk::CreateObject<IImageModification>( u"Image.ImageModification" );
		for( int i = 0; i < garbage->GetCount(); i++ ) {
			const IRegionWithGarbage* item = garbage->GetAt( i );
			const Twk::CPtr<IRegion> region = Twk::CreateObject<IRegion>( u"Image.Region" );
			// The mode's region is copied first, because ForwardRegion changes the region it is
			// given. The mapping takes it through the whole chain, preprocessing and deskew
			// included, so it has to wait until the last geometric step is done.
			region->Assign( item->GetRegion() );
			chain->ForwardRegion( region.Ptr() );
			modification->GetRegionsWithGarbage()->Add( region.Ptr(), item->GetGarbageSize(), item->GetFlags() );
		}
		// With no companion the page is itself black-white, and the garbage is erased on it
		// directly.
		if( bw == nullptr ) {
			TWK_ASSERT( page->GetColorType() == ICT_BlackWhite );
			page = services->ApplyImageModification( page.Ptr(), nullptr, modification.Ptr(), 2 );
		} else {
			bw = services->ApplyImageModification( bw.Ptr(), nullptr, modification.Ptr(), 2 );
		}
		MarkCreationStep( "garbage" );
	}
	// 12, 13. Page resolution and parameters.
	{
		const Twk::CPtr<IImageInfo> info = page->GetImageInfo();
		TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
		// Only the recorded resolution changes here, on both images alike, so that they still
		// agree; their sizes in pixels stay as they are.
		if( info->GetHorizontalResolution() != record.Resolution ) {
			page = WithResolution( page.Ptr(), record.Resolution );
			if( bw != nullptr ) {
				bw = WithResolution( bw.Ptr(), record.Resolution );
			}
		}
	}
	params->PageSize = ImageSizeOf( *page );
	params->PageResolution = record.Resolution;
	params->WorkingResolution = record.ProcessingResolution;
	SetBit( *params, DPB_ResolutionChanged, record.ResolutionChanged );
	SetBit( *params, DPB_LargePage, record.UnusualPage );
	SetBit( *params, DPB_StretchedTwice, record.StretchedTwice );
	pageOut = page;
	bwOut = bw;
	converters->PageChain = chain;
}

} // namespace Image
