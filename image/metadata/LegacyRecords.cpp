/*
 * Reads and writes three records of older data through an archive and turns two of them, the EXIF
 * and the scanner record, into metadata entries. One Serialize serves both directions, so the
 * order of its calls is the stored format and must not change for existing data. The EXIF and
 * scanner records begin with a version number, while the document parameters tell their two forms
 * apart by bits of their first value. Values that cannot be valid end the loading with a bad
 * archive error.
 */
#include "image/metadata/LegacyRecords.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/MetadataEntry.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

namespace ImageLegacy {

TWK_REGISTER_CLASS( CExifInfo, u"Image.ExifInfo" );
TWK_REGISTER_CLASS( CDocumentParams, u"Image.DocumentParams" );

namespace {

constexpr int CurrentExifVersion = 1;
constexpr int CurrentScannerVersion = 1;
// Bits 4 to 7 of the first value tell the marked form of document parameters.
constexpr uint32_t DocumentParamsMarkerMask = 0xF0;
constexpr int64_t FocalPlaneUnitInches = 2;

// 5 to 8, 16 and everything above 24 are refused.
bool IsAllowedLightSource( uint64_t value )
{
	return value <= 4 || ( value >= 9 && value <= 15 ) || ( value >= 17 && value <= 24 );
}

// The word travels as a signed number; with bit 31 set it is stored as a negative one and gets the
// same bits back on loading.
void SerializeAttributes( Twk::CArchive& archive, uint32_t& attributes )
{
	int32_t word = static_cast<int32_t>( attributes );
	archive.Serialize( word );
	attributes = static_cast<uint32_t>( word );
}

void SerializeSize( Twk::CArchive& archive, Twk::CSize& size )
{
	int32_t width = size.cx;
	int32_t height = size.cy;
	archive.Serialize( width );
	archive.Serialize( height );
	size = Twk::CSize( width, height );
}

void SetEntry( Image::IMetadata* node, int tag, Image::CMetadataEntry* entry )
{
	// The key is built from the tag number: 271 becomes "{id=271}".
	node->SetEntry( Twk::CUnicodeString::Format( "{id=%d}", tag ), entry );
}

void SetRational( Image::IMetadata* node, int tag, Twk::rational value, Image::TMetadataEntryType type )
{
	Twk::CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
	entry->SetRationalValue( value, type );
	SetEntry( node, tag, entry.Ptr() );
}

void SetInteger( Image::IMetadata* node, int tag, int64_t value )
{
	Twk::CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
	entry->SetIntegerValue( value, Image::MET_Short );
	SetEntry( node, tag, entry.Ptr() );
}

void SetText( Image::IMetadata* node, int tag, const Twk::CUnicodeString& value )
{
	Twk::CPtr<Image::CMetadataEntry> entry( new Image::CMetadataEntry );
	entry->SetStringValue( value, Image::MET_Ascii );
	SetEntry( node, tag, entry.Ptr() );
}

} // namespace

// Make and model go to the first node, the rest to the second. Entries are written even for fields
// that are zero or empty.
void CExifInfo::ToMetadataEntries( Image::IMetadata* ifd, Image::IMetadata* exif ) const
{
	TWK_ASSERT( ifd != nullptr && exif != nullptr );
	// The one signed rational here: brightness may be negative, which is why Serialize does not
	// check its sign.
	SetRational( exif, 37379, Twk::rational( brightness ), Image::MET_SRational );  // BrightnessValue
	SetRational( exif, 37382, subjectDistance, Image::MET_Rational );  // SubjectDistance
	SetInteger( exif, 37384, lightSource );  // LightSource
	// Only this bit of the attribute word is exported, as 0 or 1.
	SetInteger( exif, 37385, ( attributes & FlashFired ) != 0 ? 1 : 0 );  // Flash
	SetRational( exif, 37386, Twk::rational( focalLength ), Image::MET_Rational );  // FocalLength
	SetRational( exif, 41486, focalPlaneXResolution, Image::MET_Rational );  // FocalPlaneXResolution
	SetRational( exif, 41487, focalPlaneYResolution, Image::MET_Rational );  // FocalPlaneYResolution
	SetInteger( exif, 41488, FocalPlaneUnitInches );  // FocalPlaneResolutionUnit
	SetText( ifd, 271, make );  // Make
	SetText( ifd, 272, model );  // Model
}

void CExifInfo::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentExifVersion );
	SerializeAttributes( archive, attributes );
	archive.Serialize( brightness );
	archive.Serialize( subjectDistance );
	if( archive.IsStoring() ) {
		archive.WriteCompact( lightSource );
	} else {
		const uint64_t stored = archive.ReadCompact();
		lightSource = static_cast<uint32_t>( stored );
		// Detects a value that does not fit 32 bits: 4294967297 would be cut to 1 and then pass as
		// an allowed light source.
		if( stored != lightSource ) {
			archive.ThrowBadArchive();
		}
	}
	archive.Serialize( focalLength );
	archive.Serialize( focalPlaneXResolution );
	archive.Serialize( focalPlaneYResolution );
	archive.Serialize( make );
	archive.Serialize( model );
	if( archive.IsLoading() ) {
		// The unsigned EXIF fields cannot be negative: such a record is damaged.
		if( !IsAllowedLightSource( lightSource ) || subjectDistance.Numerator() < 0 || focalLength < 0 ||
			focalPlaneXResolution.Numerator() < 0 || focalPlaneYResolution.Numerator() < 0 ) {
			// Reached after all fields are read, so the object already holds the refused values
			// and should be dropped.
			archive.ThrowBadArchive();
		}
	}
}

// These entries have names as keys, not tag numbers. The threshold is stored as a signed type, and
// the attribute word is not exported.
void CScannerInfo::ToMetadataEntries( Image::IMetadata* node ) const
{
	TWK_ASSERT( node != nullptr );
	Twk::CPtr<Image::CMetadataEntry> name( new Image::CMetadataEntry );
	name->SetStringValue( scannerName, Image::MET_Ascii );
	node->SetEntry( u"scannerInfo", name.Ptr() );
	Twk::CPtr<Image::CMetadataEntry> scanThreshold( new Image::CMetadataEntry );
	scanThreshold->SetIntegerValue( threshold, Image::MET_SLong );
	node->SetEntry( u"scanThreshold", scanThreshold.Ptr() );
}

void CScannerInfo::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( CurrentScannerVersion );
	SerializeAttributes( archive, attributes );
	archive.Serialize( scannerName );
	archive.Serialize( threshold );
}

void CDocumentParams::Serialize( Twk::CArchive& archive )
{
	// Stays true when storing, so that the skew attributes further down are written to match the
	// marker.
	bool marked = true;
	if( archive.IsStoring() ) {
		archive << CurrentMarker;
		archive << static_cast<int32_t>( attributes );
	} else {
		uint32_t first = 0;
		archive >> first;
		// A first value of 0x05 has none of these bits and is taken as the attributes of the older
		// form; 0x25 is marked. This works only while CurrentMarker has one of bits 4 to 7 set and
		// older attribute words have none of them.
		marked = ( first & DocumentParamsMarkerMask ) != 0;
		if( !marked ) {
			// The older form begins with the attribute word itself.
			attributes = first;
		} else if( first > CurrentMarker ) {
			// A marked value above the current marker means a later form, whose layout is not
			// known here.
			Twk::GenerateBadArchiveVersion( archive.Name() );
		} else {
			archive >> attributes;
		}
	}
	SerializeSize( archive, SourceSize );
	SerializeSize( archive, StretchSourceSize );
	SerializeSize( archive, StretchResultSize );
	SerializeSize( archive, RotationSourceSize );
	SerializeSize( archive, RotationResultSize );
	archive.Serialize( RotationAngle );
	SerializeSize( archive, Bit13StepSize );
	SerializeSize( archive, DeskewSourceSize );
	SerializeSize( archive, PageSize );
	archive.Serialize( SkewAngle );
	// The older form has no skew attributes; reading them anyway would take the angle count for
	// them and shift the rest.
	if( marked ) {
		SerializeAttributes( archive, SkewAttributes );
	} else {
		SkewAttributes = UnmarkedSkewAttributes;
	}
	if( archive.IsStoring() ) {
		archive << static_cast<int32_t>( SkewAngles.size() );
		for( const Twk::rational& angle : SkewAngles ) {
			archive << angle;
		}
		return;
	}
	int32_t count = 0;
	archive >> count;
	// Has to come before the casts to unsigned, where -1 would turn into a huge count.
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// The count comes from the archive, so it is checked before memory is taken for that many
	// angles.
	archive.CheckCount( static_cast<uint64_t>( count ), 8 );
	Twk::CArray<Twk::rational> angles( static_cast<size_t>( count ) );
	for( Twk::rational& angle : angles ) {
		archive >> angle;
	}
	// Replaced only after all angles are read; a failure in the loop leaves the former angles,
	// though the fields above are already overwritten.
	SkewAngles = std::move( angles );
}

} // namespace ImageLegacy
