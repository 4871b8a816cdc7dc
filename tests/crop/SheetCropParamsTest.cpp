// The settings of the sheet-crop estimator and of the side-curve generator:
// defaults, the aspect-ratio check, and the generator settings' record.
#include "image/crop/SheetCropHypotesesEstimatorParamsNew.h"
#include "image/crop/SheetCropHypotesesGeneratorNew.h"

#include "image/module/Module.h"
#include "image/regions/RegionImpl.h"

#include "framework/Archive.h"

#include "tests/support/ArchiveBytes.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

using Image::ISheetCropHypotesesEstimatorParamsNew;
using Image::ISheetCropHypotesesGeneratorParamsNew;
using TestSupport::CBytes;

TEST( SheetCropParamsTest, EstimatorDefaults )
{
	using P = ISheetCropHypotesesEstimatorParamsNew;
	struct CCase {
		const char* Name;
		std::function<double( const P& )> Get;
		double Default;
	};
	const CCase cases[] = {
		{ "OutsideWeightPenalty", &P::GetOutsideWeightPenalty, 1.5 },
		{ "WeightLift", &P::GetWeightLift, 0.56 },
		{ "MinFullScoreAngle", &P::GetMinFullScoreAngle, 65.22 },
		{ "MinZeroScoreAngle", &P::GetMinZeroScoreAngle, 0.0 },
		{ "MaxFullScoreAngle", &P::GetMaxFullScoreAngle, 101.29 },
		{ "MaxZeroScoreAngle", &P::GetMaxZeroScoreAngle, 146.07 },
		{ "FullScoreSideRatio", &P::GetFullScoreSideRatio, 0.15 },
		{ "ZeroScoreSideRatio", &P::GetZeroScoreSideRatio, 0.1 },
		{ "FullScoreAreaRatio", &P::GetFullScoreAreaRatio, 0.07 },
		{ "ZeroScoreAreaRatio", &P::GetZeroScoreAreaRatio, 0.03 },
		{ "MaxSidesAngle", &P::GetMaxSidesAngle, 0.0 },
		{ "AspectRatio", &P::GetAspectRatio, 0.0 },
		{ "AspectRatioOrientation", &P::GetAspectRatioOrientation, 2 },
		{ "AuxiliaryRatio", &P::GetAuxiliaryRatio, 0.5 },
		{ "BorderSideWeightFactor", &P::GetBorderSideWeightFactor, 0.644 },
		{ "AuxiliaryFlag", &P::GetAuxiliaryFlag, 0 },
		{ "UseTextEstimation", &P::GetUseTextEstimation, 0 },
		{ "TextImageMaxSide", &P::GetTextImageMaxSide, 256 },
		{ "TextSurroundingWidth", &P::GetTextSurroundingWidth, 5 },
		{ "TextMorphologySize", &P::GetTextMorphologySize, 5 },
		{ "TextDensityThreshold", &P::GetTextDensityThreshold, 255.0 },
	};
	const auto byName = Image::CreateObject<P>( u"Image.SheetCropHypotesesEstimatorParamsNew" );
	const Twk::CPtr<P> direct = new Image::CSheetCropHypotesesEstimatorParamsNew;
	for( const CCase& c : cases ) {
		SCOPED_TRACE( c.Name );
		EXPECT_EQ( c.Get( *byName ), c.Default );
		EXPECT_EQ( c.Get( *direct ), c.Default );
	}
	// No archive form.
	EXPECT_EQ( TestSupport::RaisedError( [&] { Twk::GetObjectRecord( *byName ); } ), "internal" );
}

TEST( SheetCropParamsTest, EstimatorSettersAndTheAspectRatio )
{
	const Twk::CPtr<ISheetCropHypotesesEstimatorParamsNew> params = new Image::CSheetCropHypotesesEstimatorParamsNew;
	params->SetOutsideWeightPenalty( 2.5 );
	params->SetMaxSidesAngle( -1 );
	params->SetAspectRatioOrientation( 7 );
	params->SetAuxiliaryFlag( true );
	params->SetTextImageMaxSide( -4 );
	params->SetTextDensityThreshold( 0 );
	EXPECT_EQ( params->GetOutsideWeightPenalty(), 2.5 );
	EXPECT_EQ( params->GetMaxSidesAngle(), -1.0 );
	EXPECT_EQ( params->GetAspectRatioOrientation(), 7 );
	EXPECT_TRUE( params->GetAuxiliaryFlag() );
	EXPECT_EQ( params->GetTextImageMaxSide(), -4 );
	EXPECT_EQ( params->GetTextDensityThreshold(), 0.0 );

	params->SetAspectRatio( 1.0 );
	EXPECT_EQ( params->GetAspectRatio(), 1.0 );
	params->SetAspectRatio( 1.414 );
	for( const double refused : { 0.99, 0.0, -2.0, std::numeric_limits<double>::quiet_NaN() } ) {
		SCOPED_TRACE( refused );
		EXPECT_INTERNAL_ERROR( params->SetAspectRatio( refused ) );
		EXPECT_EQ( params->GetAspectRatio(), 1.414 );
	}
}

using GP = ISheetCropHypotesesGeneratorParamsNew;

// Each setting with its default and a changed value (the setter stores it).
struct CGeneratorSetting {
	const char* Name;
	std::function<double( const GP& )> Get;
	std::function<void( GP&, double )> Set;
	double Default;
	double Changed;
	bool Stored;
};

const CGeneratorSetting GeneratorSettings[] = {
	{ "WorkingImageSize", &GP::GetWorkingImageSize, []( GP& p, double v ) { p.SetWorkingImageSize( int( v ) ); }, 300, 512, true },
	{ "MorphologySize", &GP::GetMorphologySize, []( GP& p, double v ) { p.SetMorphologySize( int( v ) ); }, 0, 3, true },
	{ "SuppressionWindow", &GP::GetSuppressionWindow, []( GP& p, double v ) { p.SetSuppressionWindow( int( v ) ); }, 4, 2, true },
	{ "MinEdgeStrength", &GP::GetMinEdgeStrength, []( GP& p, double v ) { p.SetMinEdgeStrength( uint8_t( v ) ); }, 1, 200, true },
	{ "MinSegmentLength", &GP::GetMinSegmentLength, []( GP& p, double v ) { p.SetMinSegmentLength( v ); }, 2.0, 4.25, true },
	{ "MinLinkDistance", &GP::GetMinLinkDistance, []( GP& p, double v ) { p.SetMinLinkDistance( v ); }, 5.0, -1.5, true },
	{ "LinkDistanceFactor", &GP::GetLinkDistanceFactor, []( GP& p, double v ) { p.SetLinkDistanceFactor( v ); }, 0.1, 0.7, true },
	{ "MinLineLength", &GP::GetMinLineLength, []( GP& p, double v ) { p.SetMinLineLength( int( v ) ); }, 10, 31, true },
	{ "MinLineWeightDensity", &GP::GetMinLineWeightDensity, []( GP& p, double v ) { p.SetMinLineWeightDensity( v ); }, 0.0, 0.25, true },
	{ "DirectionBinCount", &GP::GetDirectionBinCount, []( GP& p, double v ) { p.SetDirectionBinCount( int( v ) ); }, 30, 54, true },
	{ "GradientDeadZone", &GP::GetGradientDeadZone, []( GP& p, double v ) { p.SetGradientDeadZone( int( v ) ); }, 1, 6, true },
	{ "MinDominantDirectionPercent", &GP::GetMinDominantDirectionPercent, []( GP& p, double v ) { p.SetMinDominantDirectionPercent( int( v ) ); },
		35, 60, true },
	{ "LevelCount", &GP::GetLevelCount, []( GP& p, double v ) { p.SetLevelCount( int( v ) ); }, 27, 22, true },
	{ "ExtensionAngleTolerance", &GP::GetExtensionAngleTolerance, []( GP& p, double v ) { p.SetExtensionAngleTolerance( v ); }, 12.0, 15.5, true },
	{ "LineRegionWidth", &GP::GetLineRegionWidth, []( GP& p, double v ) { p.SetLineRegionWidth( int( v ) ); }, 9, 1, true },
	{ "MaxLineBendAngle", &GP::GetMaxLineBendAngle, []( GP& p, double v ) { p.SetMaxLineBendAngle( v ); }, 40.0, 33.0, true },
	{ "MeanSegmentLengthWeight", &GP::GetMeanSegmentLengthWeight, []( GP& p, double v ) { p.SetMeanSegmentLengthWeight( v ); }, 1.25, 1.0, true },
	{ "MaxSlope", &GP::GetMaxSlope, []( GP& p, double v ) { p.SetMaxSlope( v ); }, 1.0, 0.0524, false },
	{ "ComputeSideColors", &GP::GetComputeSideColors, []( GP& p, double v ) { p.SetComputeSideColors( v != 0 ); }, 0, 1, false },
};

TEST( SheetCropParamsTest, GeneratorDefaultsAndSetters )
{
	const auto byName = Image::CreateObject<GP>( u"Image.SheetCropHypotesesGeneratorParamsNew" );
	const Twk::CPtr<GP> changed = new Image::CSheetCropHypotesesGeneratorParamsNew;
	for( const CGeneratorSetting& s : GeneratorSettings ) {
		SCOPED_TRACE( s.Name );
		EXPECT_EQ( s.Get( *byName ), s.Default );
		s.Set( *changed, s.Changed );
		EXPECT_EQ( s.Get( *changed ), s.Changed );
	}
	EXPECT_EQ( byName->GetSearchRegion(), nullptr );
	const auto region = Image::CreateObject<Image::IRegion>( u"Image.Region" );
	byName->SetSearchRegion( region.Ptr() );
	EXPECT_EQ( byName->GetSearchRegion(), region );
	EXPECT_EQ( region->RefCount(), 2 );
	byName->SetSearchRegion( nullptr );
	EXPECT_EQ( byName->GetSearchRegion(), nullptr );
	EXPECT_EQ( region->RefCount(), 1 );
}

TEST( SheetCropParamsTest, GeneratorRecord )
{
	const Twk::CPtr<GP> fresh = new Image::CSheetCropHypotesesGeneratorParamsNew;
	const CBytes defaults = TestSupport::StoreRecord( *fresh );
	// The version byte, then 97 bytes.
	ASSERT_EQ( defaults.size(), 98u );
	EXPECT_EQ( defaults[0], 0 );
	int32_t reserved = 0;
	std::memcpy( &reserved, defaults.data() + 1 + 77, 4 );
	EXPECT_EQ( reserved, 1 );

	const Twk::CPtr<GP> changed = new Image::CSheetCropHypotesesGeneratorParamsNew;
	for( const CGeneratorSetting& s : GeneratorSettings ) {
		s.Set( *changed, s.Changed );
	}
	changed->SetSearchRegion( Image::CreateObject<Image::IRegion>( u"Image.Region" ).Ptr() );
	const CBytes record = TestSupport::StoreRecord( *changed );
	ASSERT_EQ( record.size(), 98u );
	const Twk::CPtr<GP> loaded = new Image::CSheetCropHypotesesGeneratorParamsNew;
	loaded->SetMaxSlope( 0.5 );
	EXPECT_EQ( TestSupport::LoadRecord( *loaded, record ), 0 );
	for( const CGeneratorSetting& s : GeneratorSettings ) {
		SCOPED_TRACE( s.Name );
		EXPECT_EQ( s.Get( *loaded ), s.Stored ? s.Changed : s.Name == std::string( "MaxSlope" ) ? 0.5 : s.Default );
	}
	EXPECT_EQ( loaded->GetSearchRegion(), nullptr );

	// A later version, and cut short anywhere: the settings stay.
	CBytes later = record;
	later[0] = 1;
	EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *fresh, later ), Twk::ERR_BAD_ARCHIVE_VERSION );
	for( size_t size = 0; size < record.size(); size++ ) {
		EXPECT_CHECK_ERROR( TestSupport::LoadRecord( *fresh, TestSupport::Truncated( record, size ) ), Twk::ERR_BAD_ARCHIVE );
	}
	EXPECT_EQ( TestSupport::StoreRecord( *fresh ), defaults );
}

} // namespace
