// The named transformer helpers: each makes its parameters object by name,
// sets it, and applies the transformer by name.
#include "image/transform/TransformerHelpers.h"

#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/Algorithm.h"
#include "image/transform/TransformerParams.h"

namespace Image {

namespace {

// Shared last step of the helpers. The parameters must be fully set before this call, and are null
// for transformers applied without settings. The name is a plain string, so a misspelt one shows
// only at run time.
Twk::CPtr<IImage> Apply( const char16_t* transformerName, Twk::IObject* params, IImage* image, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( transformerName, params );
	return ApplyAlgorithm( image, algorithm.Ptr(), chain );
}

} // namespace

// The region goes to the parameters as given, null included, since null is a valid setting there.
Twk::CPtr<IImage> InvertImage( IImage* image, IRegion* region, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IInversionParams> params = CreateObject<IInversionParams>( u"Image.InversionParams" );
	params->SetRegion( region );
	return Apply( u"Image.InversionTransformer", params.Ptr(), image, chain );
}

Twk::CPtr<IImage> ConvertColorityToGray( IImage* image, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IColorityConversionParams> params = CreateObject<IColorityConversionParams>( u"Image.ColorityConversionParams" );
	// False selects darkness. ConvertColorityToGrayMode1 uses the same transformer with true, so
	// the two results are opposite in sense and must not be exchanged.
	params->SetBrightness( false );
	return Apply( u"Image.ColorityConversionToGrayTransformer", params.Ptr(), image, chain );
}

// A rectangle with a side outside 1 to 32512 is refused by the setter, before any transformer is
// made.
Twk::CPtr<IImage> CutRect( IImage* image, const Twk::CRect& rect, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<ICutRectParams> params = CreateObject<ICutRectParams>( u"Image.CutRectParams" );
	params->SetRect( rect );
	return Apply( u"Image.CutRectTransformer", params.Ptr(), image, chain );
}

// The fill colour matters only where the region is not a full rectangle, such as the empty corner
// of an L-shaped one.
Twk::CPtr<IImage> Cut( IImage* image, IRegion* region, const CBlankImageColor& fill, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<ICutParams> params = CreateObject<ICutParams>( u"Image.CutParams" );
	params->SetRegion( region );
	params->SetFillColor( fill );
	return Apply( u"Image.CutTransformer", params.Ptr(), image, chain );
}

// In a row 10 pixels wide, mode 0 moves column 2 to column 7. The mode is not checked here but by
// the setter.
Twk::CPtr<IImage> MirrorImage( IImage* image, int mode, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IMirrorParams> params = CreateObject<IMirrorParams>( u"Image.MirrorParams" );
	params->SetMode( mode );
	return Apply( u"Image.MirrorTransformer", params.Ptr(), image, chain );
}

Twk::CPtr<IImage> GaussSmoothing( IImage* image, double sigma, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IGaussSmoothingParams> params = CreateObject<IGaussSmoothingParams>( u"Image.GaussSmoothingParams" );
	params->SetSigma( sigma );
	return Apply( u"Image.GaussSmoothingTransformer", params.Ptr(), image, chain );
}

// Takes the same parameters object as GaussSmoothing, so the same sigma range, above 0 and up to
// 256, holds; only the transformer's name differs.
Twk::CPtr<IImage> GaussSmoothingIntegerCalculations( IImage* image, double sigma )
{
	const Twk::CPtr<IGaussSmoothingParams> params = CreateObject<IGaussSmoothingParams>( u"Image.GaussSmoothingParams" );
	params->SetSigma( sigma );
	return Apply( u"Image.GaussSmoothingIntegerCalculationsTransformer", params.Ptr(), image, nullptr );
}

Twk::CPtr<IImage> PaintImage( IImage* image, IPaintRegions* regions, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IPaintingParams> params = CreateObject<IPaintingParams>( u"Image.PaintingParams" );
	params->SetPaintRegions( regions );
	return Apply( u"Image.PaintingTransformer", params.Ptr(), image, chain );
}

// The order is width, height, count: 3, 1, 2 applies a box 3 wide and 1 high twice, so black grows
// along the rows only.
Twk::CPtr<IImage> MorphologicalFiltering( IImage* image, int a, int b, int c )
{
	const Twk::CPtr<IMorphologicalFilteringParams> params =
		CreateObject<IMorphologicalFilteringParams>( u"Image.MorphologicalFilteringParams" );
	params->SetBoxWidth( a );
	params->SetBoxHeight( b );
	params->SetCount( c );
	return Apply( u"Image.MorphologicalFilter", params.Ptr(), image, nullptr );
}

// For parameters the caller has already set. Their type is not checked here, so they must be an
// object that suits this filter.
Twk::CPtr<IImage> MorphologicalFilteringWithParams( IImage* image, Twk::IObject* params )
{
	return Apply( u"Image.MorphologicalFilter", params, image, nullptr );
}

Twk::CPtr<IImage> CalculateGradientMagnitude( IImage* image )
{
	return Apply( u"Image.GradientMagnitudeCalculator", nullptr, image, nullptr );
}

// The sides change places: a 300 x 200 image becomes 200 x 300. No converter is recorded, so
// callers that map positions must swap x and y themselves.
Twk::CPtr<IImage> Transposition( IImage* image )
{
	return Apply( u"Image.TranspositionImageTransformer", nullptr, image, nullptr );
}

Twk::CPtr<IImage> ColorityConversionToRGB( IImage* image )
{
	return Apply( u"Image.ColorityConversionToRGBTransformer", nullptr, image, nullptr );
}

Twk::CPtr<IImage> ConvertColorityToGrayMode1( IImage* image )
{
	const Twk::CPtr<IColorityConversionParams> params = CreateObject<IColorityConversionParams>( u"Image.ColorityConversionParams" );
	params->SetBrightness( true );
	return Apply( u"Image.ColorityConversionToGrayTransformer", params.Ptr(), image, nullptr );
}

// The comparison is strict: at level 128 a darkness of 128 turns white and 129 black, and level
// 255 leaves nothing black.
Twk::CPtr<IImage> ConvertToBlackWhite( IImage* image, uint8_t level )
{
	const Twk::CPtr<IColorityConversionParams> params = CreateObject<IColorityConversionParams>( u"Image.ColorityConversionParams" );
	params->SetLevel( level );
	return Apply( u"Image.ColorityConversionToRLETransformer", params.Ptr(), image, nullptr );
}

Twk::CPtr<IImage> RemoveGarbage( IImage* image, IRegion* region, int value, ICompoundCoordinatesConverter* chain )
{
	const Twk::CPtr<IGarbageRemovalParams> params = CreateObject<IGarbageRemovalParams>( u"Image.GarbageRemovalParams" );
	params->SetRegion( region );
	params->SetGarbageSize( value );
	// Stored with the parameters but read by no transformer, so it does not affect the result.
	params->SetReserved( 0 );
	return Apply( u"Image.GarbageRemovalTransformer", params.Ptr(), image, chain );
}

Twk::CPtr<IImage> ExpandRLEStrokes( IImage* image, int amount )
{
	const Twk::CPtr<IRLEStrokesExpansionParams> params = CreateObject<IRLEStrokesExpansionParams>( u"Image.RLEStrokesExpansionParams" );
	params->SetAmount( amount );
	// Direction 0 is along the rows: with amount 2 a run [5, 8) well inside the row becomes [3,
	// 10).
	params->SetDirection( 0 );
	return Apply( u"Image.RLEStrokesExpansionTransformer", params.Ptr(), image, nullptr );
}

// The side comes first here, while the parameters interface lists the operation first; exchanged
// arguments would still compile.
Twk::CPtr<IImage> GrayMorphology( IImage* image, int a, int b )
{
	const Twk::CPtr<IGrayMorphologyParams> params = CreateObject<IGrayMorphologyParams>( u"Image.GrayMorphologyParams" );
	params->SetSide( a );
	params->SetOperation( b );
	// Shape 0 is the square; 1 and 2 would make the element a line along the rows or the columns.
	params->SetShape( 0 );
	return Apply( u"Image.GrayMorphologyTransformer", params.Ptr(), image, nullptr );
}

namespace {

// The first number is the direction and the second the longest run removed. Both are plain
// integers, so their order must be kept.
Twk::CPtr<IImage> FilterRleStrokes( IImage* image, int first, int second )
{
	const Twk::CPtr<IRLEStrokesFiltrationParams> params = CreateObject<IRLEStrokesFiltrationParams>( u"Image.RLEStrokesFiltrationParams" );
	params->SetDirection( first );
	params->SetLength( second );
	return Apply( u"Image.RLEStrokesFilter", params.Ptr(), image, nullptr );
}

} // namespace

// Direction 0 looks along the rows: value 3 removes a run of 3 pixels and keeps one of 4, and 0
// removes nothing.
Twk::CPtr<IImage> RleStrokesFiltration( IImage* image, int value )
{
	return FilterRleStrokes( image, 0, value );
}

// Works on the columns, so a horizontal line up to 3 pixels thick disappears, however long it is.
Twk::CPtr<IImage> RleStrokesFiltrationPassTwo( IImage* image )
{
	return FilterRleStrokes( image, 1, 3 );
}

} // namespace Image
