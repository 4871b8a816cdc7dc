// The library registers only names of its published list, each creatable and
// each naming its own class.
#include "image/module/Module.h"

#include "framework/Errors.h"
#include "framework/Factory.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace {

const std::set<Twk::CUnicodeString>& PublishedNames()
{
	static const std::set<Twk::CUnicodeString> names = {
		// Image model and regions
		u"Image.AuxiliaryImage", u"Image.ImageInfo", u"Image.ImageInfoEditor", u"Image.ImagesCreator", u"Image.ModifiedMetadataClsss",
		u"Image.PaintRegion", u"Image.PaintRegions", u"Image.Region", u"Image.RegionsWithGarbage", u"Image.RegionWithGarbage",
		u"Image.ReplacePaintRegion", u"Image.ReplacePaintRegions", u"Image.RLEImageData", u"Image.ThreadImageWrapperCreator",
		// Module frame, registry and services facade
		u"Image.ImageMemoryUsage", u"Image.ImageProcessingInterrupt", u"Image.ImageServices", u"Image.IppInit", u"Image.ThirdPartyLibraries",
		// Models and machine-learning runtime
		u"GeometryFeaturesSourceBlobFiller", u"Image.AdaBoostClassifier", u"Image.BinaryClassifierPattern", u"Image.SvmClassifier",
		u"Image.TolvarenCorePatternsManager", u"Image.TolvarenCorePatternsReleaser", u"ImageSourceBlobFiller",
		// Geometric and color transformations
		u"Image.AlgorithmArray", u"Image.AlgorithmClass", u"Image.CalGrayToGrayConverter", u"Image.CalRGBToRGBConverter", u"Image.CMYKColorMap",
		u"Image.ColorConverterFromFourComponentsICCBasedColorSpace", u"Image.ColorConverterFromOneComponentICCBasedColorSpace",
		u"Image.ColorConverterFromThreeComponentsICCBasedColorSpace", u"Image.ColorityLayersSplittingParams",
		u"Image.ColorManagementSystemHelper", u"Image.CompoundTransformer", u"Image.DeviceCMYKToRGBConverter",
		u"Image.ImageColorTransformManager", u"Image.ImageTransformationServices", u"Image.LabToRGBConverter", u"Image.RgbColorMap",
		u"Image.RgbColorMask", u"Image.RotationalImageTransformer", u"Image.RotationParams", u"Image.StretchParams", u"Image.StretchTransformer",
		// Binarization and filters
		u"Image.BinarizationParams", u"Image.Blending", u"Image.CBinarizationPatchesFeatures", u"Image.CPatchFeaturesExtractor",
		u"Image.DOGFilterParams", u"Image.DOGFilterTransformer", u"Image.GrayConvolutionTransformer", u"Image.GrayConvolutionTransformerParams",
		u"Image.ImageBlendingParamsClass", u"Image.MainBinarizer", u"Image.OldBinarizationParams", u"Image.OldBinarizer",
		u"Image.OtsuThresholdFinder", u"Image.TextureSmoother", u"Image.TextureSmootherParams",
		// Codec streams and image serialization
		u"Image.ImageSerializationTools", u"Image.StreamsToolkit",
		// Text size, connected areas and text lines
		u"Image.LineFinderNew", u"Image.LineFinderNewParams", u"Image.Private.TextLine", u"Image.Private.TextLineFinder", u"Image.TextSizeFinder",
		// Skew and orientation detection
		u"Image.SkewAnglesClass", u"Image.SkewAnglesFinder",
		// Image document, metadata and undo
		u"Image.CreateDocumentMode", u"Image.DocumentParams", u"Image.ExifInfo", u"Image.ImageDocumentUndoable", u"Image.ImageModification",
		u"Image.MetadataEntry", u"Image.RootMetadata",
		// Document crop and edge detection
		u"Image.BookCrop", u"Image.Crop", u"Image.CropEnoughCriteria", u"Image.CropHypothesis", u"Image.CropLaunchCriteriaClassifier",
		u"Image.CropParams", u"Image.CropTextChecker", u"Image.CurvesMerger", u"Image.CurvesMergerParams", u"Image.DetectDocumentEdgesParams",
		u"Image.DetectDocumentEdgesParamsCreator", u"Image.DetectDocumentEdgesResult", u"Image.ImageCurve", u"Image.PageHypothesis",
		u"Image.PageHypothesisClassificationParams", u"Image.PageHypothesisClassifier", u"Image.ScanCrop", u"Image.SheetCropHypotesesEstiamtorNew",
		u"Image.SheetCropHypotesesEstimatorParamsNew", u"Image.SheetCropHypotesesGeneratorNew", u"Image.SheetCropHypotesesGeneratorParamsNew",
		u"Image.SheetFinder", u"Image.SheetFinderNew", u"Image.SheetFinderParams", u"Image.SheetHypotesesClass", u"Image.SheetHypotesisClass",
		u"Image.SheetHypothesisNewClass", u"Image.VPFinder",
		// Fast crop and CNN crop
		u"Image.FastCrop", u"Image.FastCropParams",
		// Receipts and identity documents
		u"Image.CCnnPassportCropClassifier", u"Image.LowContrastReceiptDetector", u"Image.MultipleReceiptsFinder",
		u"Image.MultipleReceiptsFinderParams", u"Image.PassportFinder", u"Image.PassportFinderNew", u"Image.PassportFinderParams",
		u"Image.PassportHypotesesClass", u"Image.PassportHypotesisClass", u"Image.PolygonDecomposerClass", u"Image.ReceiptFinder",
		u"Image.ReceiptFinderParams",
		// Image quality and content analysis
		u"Image.ImageDefectAnalyzer", u"Image.ImageDefectAnalyzerParams", u"Image.ISignalStatistics", u"Image.TextColorInversionDetector",
		u"Image.TranslucentTextPageClassifier", u"Image.TypographicRasterClassifier",
		// Form marks and page structure
		u"Image.BlackSquaresFinder", u"Image.CheckmarkClassifier", u"Image.DialogElemsDetector", u"Image.LineMarkingProcessor",
	};
	return names;
}

TEST( RegistryTest, PublishedListHas130Names )
{
	EXPECT_EQ( PublishedNames().size(), 130u );
}

TEST( RegistryTest, EveryRegisteredNameIsPublishedCreatableAndNamesItsClass )
{
	const auto registered = Twk::GetRegisteredClassNames( Image::CurrentModuleHandle() );
	EXPECT_FALSE( registered.empty() );
	for( const auto& name : registered ) {
		SCOPED_TRACE( name.ToUtf8() );
		EXPECT_EQ( PublishedNames().count( name ), 1u );
		Twk::CPtr<Twk::IObject> object;
		const std::string error = TestSupport::RaisedError( [&] { object = Twk::DoCreateObject( name, &Image::CurrentModuleHandle ); } );
		// The crop-enough criterion loads its network at creation: no package
		// may hold it.
		if( name == u"Image.CropEnoughCriteria" && !error.empty() ) {
			continue;
		}
		// The fast crop loads "FastCrop.imodel" at creation: the file error
		// when no package holds it.
		if( name == u"Image.FastCrop" && error == Twk::ERR_FILE_ERROR.Name() ) {
			continue;
		}
		ASSERT_EQ( error, "" );
		ASSERT_NE( object, nullptr );
		EXPECT_EQ( Twk::GetRegisteredClassName( typeid( *object ) ), name );
	}
	std::printf( "%zu of %zu published names are registered\n", registered.size(), PublishedNames().size() );
}

} // namespace
