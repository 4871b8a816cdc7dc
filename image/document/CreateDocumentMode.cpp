/*
 * Keeps the settings for making an image document and turns them into a versioned archive record
 * and back. The size and resolution setters assert their limits, Store asserts them again, and
 * Load refuses records that break them. Load gathers the whole record in locals and changes the
 * members last. Clone copies through the same record, so a setting left out of Store or Load would
 * be lost in copies as well. CreateReducedDocumentMode starts from such a clone and clears part of
 * it, leaving the given mode alone.
 */
#include "image/document/CreateDocumentMode.h"

#include "image/metadata/SkewAngles.h"
#include "image/regions/PaintRegions.h"
#include "image/transform/Algorithm.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

#include <iterator>

TWK_REGISTER_CLASS( Image::CCreateDocumentMode, u"Image.CreateDocumentMode" );

namespace Image {

namespace {

const Twk::CSize DefaultPaperSize( 210, 297 );
const Twk::CSize DefaultPreviewSize( 64, 90 );
// Bits 0 to 6. Load uses the same mask to take the flags out of old attribute words.
constexpr int SkewSearchFlagsMask = 0x7F;
// What Reset clears of the attribute word: inversion, mirroring and the resolution choices.
constexpr uint32_t ResetBits = CDMB_Invert | CDMB_Mirror | CDMB_UseModeResolution | CDMB_ResolutionFromPaperSize | CDMB_DoubleLowResolutions;

// Paper formats in millimetres, by format number.
constexpr Twk::CSize PaperFormats[] = { { 297, 420 }, { 210, 297 }, { 148, 210 }, { 216, 356 }, { 216, 279 }, { 184, 267 } };

bool IsPositive( const Twk::CSize& size )
{
	return size.cx >= 1 && size.cy >= 1;
}

// Fixed at 32 bits a side, width first, as ReadSize expects, whatever type CSize uses.
void WriteSize( Twk::CArchive& archive, const Twk::CSize& size )
{
	archive << static_cast<int32_t>( size.cx ) << static_cast<int32_t>( size.cy );
}

Twk::CSize ReadSize( Twk::CArchive& archive )
{
	int32_t width = 0;
	int32_t height = 0;
	archive >> width >> height;
	return Twk::CSize( width, height );
}

} // namespace

CCreateDocumentMode::CCreateDocumentMode() :
	paperSize( DefaultPaperSize ),
	previewSize( DefaultPreviewSize ),
	regionsWithGarbage( new CRegionsWithGarbage )
{
	// The attribute word belongs to the base class, so it cannot stand in the initializer list.
	attributes = DefaultAttributes;
}

CCreateDocumentMode::~CCreateDocumentMode() = default;

void CCreateDocumentMode::SetSkewSearchFlags( int flags )
{
	skewSearchFlags = flags & SkewSearchFlagsMask;
}

void CCreateDocumentMode::SetResolution( int horizontal, int vertical )
{
	TWK_ASSERT( horizontal >= 1 && vertical >= 1 );
	horizontalResolution = horizontal;
	verticalResolution = vertical;
}

void CCreateDocumentMode::SetPaperSize( const Twk::CSize& size )
{
	TWK_ASSERT( IsPositive( size ) );
	paperSize = size;
}

void CCreateDocumentMode::SetPaperFormat( int format )
{
	if( format < 0 || format >= static_cast<int>( std::size( PaperFormats ) ) ) {
		TWK_INTERNAL_ERROR( "unknown paper format" );
	}
	paperSize = PaperFormats[format];
}

void CCreateDocumentMode::SetPreviewSize( const Twk::CSize& size )
{
	TWK_ASSERT( IsPositive( size ) );
	previewSize = size;
}

IRegionsWithGarbage* CCreateDocumentMode::GetRegionsWithGarbage() const
{
	return regionsWithGarbage.Ptr();
}

Twk::CPtr<IAlgorithm> CCreateDocumentMode::GetPreprocessingAlgorithm() const
{
	return preprocessingAlgorithm;
}

void CCreateDocumentMode::SetPreprocessingAlgorithm( IAlgorithm* algorithm )
{
	preprocessingAlgorithm = algorithm;
}

Twk::CPtr<ISkewAngles> CCreateDocumentMode::GetSkewAngles() const
{
	return skewAngles;
}

void CCreateDocumentMode::SetSkewAngles( ISkewAngles* angles )
{
	skewAngles = angles;
}

// Does not restore a new mode: the skew-search flags become 0, not the initial 0x30, and the
// resolution, sizes, fill colour, threshold, algorithm and skew angles stay. The garbage list is
// emptied in place because callers may hold the pointer from GetRegionsWithGarbage.
void CCreateDocumentMode::Reset()
{
	attributes &= ~ResetBits;
	rotationAngle = 0;
	skewSearchFlags = 0;
	regionsWithGarbage->DeleteAll();
	identityDocumentSetting = 0;
}

Twk::CPtr<ICreateDocumentMode> CCreateDocumentMode::Clone() const
{
	const Twk::CPtr<Twk::IObject> copy = Twk::DuplicateObject( *this );
	if( dynamic_cast<CCreateDocumentMode*>( copy.Ptr() ) == nullptr ) {
		TWK_INTERNAL_ERROR( "the copy of a create-document mode is of another class" );
	}
	return Twk::CheckedCast<ICreateDocumentMode>( copy );
}

void CCreateDocumentMode::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		Store( archive );
	} else {
		Load( archive );
	}
}

// The order of the writes is the format, and Load must read in the same order. A new field goes at
// the end, with a higher CurrentVersion and a version test in Load.
void CCreateDocumentMode::Store( Twk::CArchive& archive ) const
{
	TWK_ASSERT( horizontalResolution >= 1 && verticalResolution >= 1 && IsPositive( previewSize ) && IsPositive( paperSize ) );
	archive.SerializeVersion( CurrentVersion );
	archive << attributes << static_cast<int32_t>( skewSearchFlags ) << rotationAngle;
	archive << static_cast<int32_t>( horizontalResolution ) << static_cast<int32_t>( verticalResolution );
	WriteSize( archive, previewSize );
	// SerializeColor serves both directions and takes a variable it may change, so this const
	// method hands it a copy.
	CBlankImageColor color = fillColor;
	SerializeColor( archive, color );
	regionsWithGarbage->Serialize( archive );
	WriteSize( archive, paperSize );
	archive.WriteObject( preprocessingAlgorithm.Ptr() );
	archive.WriteObject( skewAngles.Ptr() );
	archive << static_cast<int32_t>( binarizationThreshold );
	// The setting is stored unchecked and may be negative: -1 goes out as 4294967295, and Load
	// accepts the full 32-bit range and casts it back.
	archive.WriteCompact( static_cast<uint32_t>( identityDocumentSetting ) );
}

void CCreateDocumentMode::Load( Twk::CArchive& archive )
{
	const int version = archive.SerializeVersion( CurrentVersion );
	// Refused before any field is read, so the ranges ending at 7 further down matter only for
	// versions 4 and 5.
	if( version == 6 || version == 7 ) {
		Twk::GenerateBadArchiveVersion( archive.Name() );
	}
	uint32_t loadedAttributes = 0;
	archive >> loadedAttributes;
	int32_t flags = 0;
	if( version >= 3 ) {
		archive >> flags;
	} else {
		// These versions kept the skew-search flags in the attribute word.
		flags = static_cast<int32_t>( loadedAttributes & SkewSearchFlagsMask );
		// The bits must leave the word once they are taken as flags: 0x34200830 gives flags 0x30
		// and attributes 0x34200800.
		loadedAttributes &= ~static_cast<uint32_t>( SkewSearchFlagsMask );
	}
	Twk::rational angle;
	int32_t horizontal = 0;
	int32_t vertical = 0;
	archive >> angle >> horizontal >> vertical;
	const Twk::CSize preview = ReadSize( archive );
	CBlankImageColor color;
	SerializeColor( archive, color );
	if( horizontal < 1 || vertical < 1 || !IsPositive( preview ) ) {
		archive.ThrowBadArchive();
	}
	// A list of its own, so that a bad field later in the record leaves the mode's list as it was.
	CRegionsWithGarbage garbage;
	if( version >= 2 ) {
		garbage.Serialize( archive );
	}
	Twk::CSize paper = DefaultPaperSize;
	// Version 8 has no paper size and gets the default one; reading it there would shift every
	// later field.
	if( ( version >= 4 && version <= 7 ) || version >= 9 ) {
		paper = ReadSize( archive );
		if( !IsPositive( paper ) ) {
			archive.ThrowBadArchive();
		}
	}
	Twk::CPtr<IAlgorithm> algorithm;
	// Likewise absent from versions 8 and 9, which load with no algorithm.
	if( ( version >= 5 && version <= 7 ) || version >= 10 ) {
		algorithm = archive.ReadObjectAs<IAlgorithm>();
	}
	Twk::CPtr<ISkewAngles> angles;
	if( version >= 8 ) {
		angles = archive.ReadObjectAs<ISkewAngles>();
	}
	int32_t threshold = -1;
	if( version >= 11 ) {
		archive >> threshold;
	}
	int32_t identity = 0;
	if( version >= 12 ) {
		identity = static_cast<int32_t>( static_cast<uint32_t>( archive.ReadCompact( UINT32_MAX ) ) );
	}
	// The whole record is good: take it, the garbage into the list callers may hold.
	attributes = loadedAttributes;
	skewSearchFlags = flags;
	rotationAngle = angle;
	horizontalResolution = horizontal;
	verticalResolution = vertical;
	previewSize = preview;
	fillColor = color;
	// The items move into the existing list object, so a pointer handed out earlier stays valid.
	regionsWithGarbage->TakeItems( garbage );
	paperSize = paper;
	preprocessingAlgorithm = algorithm;
	skewAngles = angles;
	binarizationThreshold = threshold;
	identityDocumentSetting = identity;
}

void CreateReducedDocumentMode( Twk::CPtr<ICreateDocumentMode>& result, const ICreateDocumentMode* mode )
{
	TWK_ASSERT( mode != nullptr );
	result = mode->Clone();
	// The first argument selects the bits and the second gives their new value, so both calls
	// clear. The mirror bit is not among them, and the skew angles are kept too.
	result->SetAttributes( CDMB_Invert | CDMB_UseModeResolution | CDMB_ResolutionFromPaperSize | CDMB_DoubleLowResolutions, 0 );
	result->SetAttributes( CDMB_RgbAsGrayComponents | CDMB_BlackWhiteOnly | CDMB_HalvedChroma, 0 );
	result->SetRotationAngle( 0 );
	result->SetSkewSearchFlags( 0 );
	// The clone has a list of its own, so the source mode keeps its regions.
	result->GetRegionsWithGarbage()->DeleteAll();
	result->SetPreprocessingAlgorithm( nullptr );
}

} // namespace Image
