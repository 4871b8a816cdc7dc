/*
 * Translates the finder's settings and sheets to and from the crop engine's types and runs the
 * engine. Find builds crop parameters, searches with a new CCrop and turns each quadrangle found
 * into a sheet; Apply converts a chosen sheet back and lets the engine cut it out. The crop
 * parameters of the last Find are the only state kept, and a lock guards them.
 */
#include "image/crop/SheetFinder.h"

#include "image/crop/Crop.h"
#include "image/crop/CropHypothesis.h"
#include "image/module/Image.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include <array>
#include <vector>

namespace Image {

TWK_REGISTER_CLASS( CSheetFinder, u"Image.SheetFinder" );
TWK_REGISTER_CLASS( CSheetFinderParams, u"Image.SheetFinderParams" );

void CSheetFinderParams::SetAspectRatio( double ratio )
{
	aspectRatio = ratio;
	// The flag, not the value, makes CreateCropParams pass the ratio on, so a ratio of 0 set here
	// counts as given.
	hasAspectRatio = true;
}

void CSheetFinderParams::SetName( const Twk::CUnicodeString& newName )
{
	name = newName;
	hasName = true;
}

void CSheetFinderParams::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		archive << maxHypothesesCount;
		// The cast keeps the bit pattern of a negative value: -1 is written as 4294967295 and
		// comes back as -1 on loading.
		archive.WriteCompact( static_cast<uint32_t>( cropMode ) );
		archive.WriteCompact( static_cast<uint32_t>( extraInteger1 ) );
		return;
	}
	// Read whole before anything changes.
	int32_t count = 0;
	// The record has no tags, so the reads must keep the order of the writes above.
	archive >> count;
	const auto mode = static_cast<int32_t>( static_cast<uint32_t>( archive.ReadCompact( UINT32_MAX ) ) );
	const auto extra = static_cast<int32_t>( static_cast<uint32_t>( archive.ReadCompact( UINT32_MAX ) ) );
	maxHypothesesCount = count;
	cropMode = mode;
	extraInteger1 = extra;
}

Twk::CPtr<ICropParams> CreateCropParams( const ISheetFinderParams* params )
{
	if( params == nullptr ) {
		TWK_INTERNAL_ERROR( "the sheet finder needs its parameters" );
	}
	// The finder's crop modes 1 and 2 are the engine's 2 and 1.
	static constexpr int32_t EngineCropModes[] = { 0, 2, 1, 3, 4 };
	const int32_t mode = params->GetCropMode();
	// Neither the setter nor a load limits the mode, so it is checked here, before it indexes the
	// table.
	if( mode < 0 || mode >= static_cast<int32_t>( std::size( EngineCropModes ) ) ) {
		TWK_INTERNAL_ERROR( "the sheet finder's crop mode is outside 0 to 4" );
	}

	const auto cropParams = Twk::CreateObject<ICropParams>( u"Image.CropParams" );
	cropParams->SetMaxHypothesesCount( params->GetMaxHypothesesCount() );
	// Without the setting the filters are not touched and keep the engine's defaults; the aspect
	// ratio below is treated the same way.
	if( params->GetUseSideContrast() ) {
		cropParams->SetFilterByContrast( true );
		cropParams->SetFilterByContrastDirection( true );
	}
	if( params->HasAspectRatio() ) {
		cropParams->SetAspectRatio( params->GetAspectRatio() );
	}
	cropParams->SetRectangleMode( params->GetNarrowAngleSearch() ? 2 : 0 );
	cropParams->SetCoordinatesConverter( params->GetCoordinatesConverter().Ptr() );
	cropParams->SetCropMode( EngineCropModes[mode] );
	return cropParams;
}

Twk::CPtr<ISheetHypotesis> SheetFromCropHypothesis( const ICropHypothesis& hypothesis )
{
	const Twk::CPtr<CSheetHypotesis> sheet = new CSheetHypotesis;
	sheet->SetTopLeft( hypothesis.GetCorner( 0 ) );
	sheet->SetTopRight( hypothesis.GetCorner( 1 ) );
	// Crop corners run around the quadrangle, so bottom-left is 3 and bottom-right 2; swapping
	// them would cross the sides.
	sheet->SetBottomLeft( hypothesis.GetCorner( 3 ) );
	sheet->SetBottomRight( hypothesis.GetCorner( 2 ) );
	sheet->SetConfidence( hypothesis.GetConfidence() );
	int borderSides = 0;
	// A quadrangle has as many sides as corners, so the corner count bounds the sides too.
	for( int side = 0; side < ICropHypothesis::CornerCount; side++ ) {
		borderSides += hypothesis.IsImageEdgeSide( side ) ? 1 : 0;
	}
	sheet->SetBorderSideCount( borderSides );
	return Twk::CPtr<ISheetHypotesis>( sheet.Ptr() );
}

Twk::CPtr<ICropHypothesis> CropHypothesisFromSheet( const ISheetHypotesis& sheet )
{
	const auto hypothesis = Twk::CreateObject<ICropHypothesis>( u"Image.CropHypothesis" );
	std::array<Twk::CPoint, ICropHypothesis::CornerCount> corners;
	sheet.GetTopLeft( corners[0] );
	sheet.GetTopRight( corners[1] );
	sheet.GetBottomRight( corners[2] );
	sheet.GetBottomLeft( corners[3] );
	hypothesis->SetCorners( corners );
	hypothesis->SetConfidence( sheet.GetConfidence() );
	// A sheet knows how many sides lie on the image edge but not which ones, so the flags cannot
	// be restored and a round trip loses them.
	hypothesis->SetImageEdgeSides( 0 );
	return hypothesis;
}

void CSheetFinder::Find( IImage* image, ISheetFinderParams* params, ISheetHypoteses* result )
{
	// Held for the whole search: a second Find, or a GetCropParams from another thread, waits
	// until this one ends.
	const Twk::CCriticalSectionLock turn( callSection );
	if( params == nullptr ) {
		TWK_INTERNAL_ERROR( "the sheet finder needs its parameters" );
	}
	// Checked before the search, so that a refused result costs no search.
	if( result == nullptr || result->GetCount() != 0 ) {
		TWK_INTERNAL_ERROR( "the sheet finder's result must be an empty collection" );
	}
	// Replaced before the search, so after a failed search GetCropParams returns the parameters of
	// that attempt; if the conversion itself fails, the former ones stay.
	cropParams = CreateCropParams( params );

	CCropHypothesisArray found;
	const Twk::CPtr<CCrop> crop = new CCrop;
	crop->FindCrop( image, cropParams.Ptr(), found );
	// All sheets are converted before the first is added, so a failure in the search or a
	// conversion leaves the caller's collection empty. The engine's order is kept.
	std::vector<Twk::CPtr<ISheetHypotesis>> sheets;
	sheets.reserve( found.size() );
	for( const Twk::CPtr<ICropHypothesis>& hypothesis : found ) {
		sheets.push_back( SheetFromCropHypothesis( *hypothesis ) );
	}
	for( Twk::CPtr<ISheetHypotesis>& sheet : sheets ) {
		result->Add( sheet );
	}
}

void CSheetFinder::Apply( Twk::CPtr<IImage>& result, IImage* image, ISheetHypotesis* sheet )
{
	if( sheet == nullptr ) {
		TWK_INTERNAL_ERROR( "the sheet finder needs a sheet to apply" );
	}
	const Twk::CPtr<ICropHypothesis> hypothesis = CropHypothesisFromSheet( *sheet );
	// Uses its own engine object and no member, which is why Apply takes no lock.
	const Twk::CPtr<CCrop> crop = new CCrop;
	crop->ApplyCrop( result, image, hypothesis.Ptr(), nullptr );
}

Twk::CPtr<ICropParams> CSheetFinder::GetCropParams() const
{
	const Twk::CCriticalSectionLock turn( callSection );
	// The caller gets a reference of its own, which stays valid when a later Find replaces the
	// member.
	return cropParams;
}

} // namespace Image
