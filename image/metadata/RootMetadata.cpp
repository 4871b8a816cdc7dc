/*
 * Answers abstract metadata keys from whichever of several tree paths holds a usable entry, and
 * judges whether an image came from a camera or a scanner. GetEntry hands its argument to FindKey,
 * which maps a key to a chain of typed lookup steps or to a computed flag; what is not a key goes
 * to the plain tree lookup. The steps call GetEntry again with tree paths. ClassifySource combines
 * maker and model tables, EXIF and GPS tags and photo properties, and its result is worked out
 * anew on each call, with nothing cached here.
 */
#include "image/metadata/RootMetadata.h"
#include "image/metadata/MetadataEntry.h"
#include "image/module/StaticTables.h"

#include "framework/Factory.h"

#include <cmath>
#include <initializer_list>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Image {

TWK_REGISTER_CLASS( CRootMetadata, u"Image.RootMetadata" );

namespace {

// Each enumerator needs a row in Keys and a case in FindKey. A row without a case would make the
// key answer null and also hide a tree path of the same name.
enum class TKey {
	Orientation,
	Brightness,
	SubjectDistance,
	LightSource,
	FlashPresence,
	FocalLength,
	FocalPlaneXResolution,
	FocalPlaneYResolution,
	Manufacturer,
	Model,
	IsPhoto,
	IsCertainPhoto,
	IsCertainScan,
	IsPdfWithTextLayer
};

// The views point at string literals, which live as long as the program. Matching is exact and
// case-sensitive.
const std::unordered_map<std::u16string_view, TKey> Keys = {
	{ u"orientation", TKey::Orientation },
	{ u"exif.brightness", TKey::Brightness },
	{ u"exif.subjectDistance", TKey::SubjectDistance },
	{ u"exif.lightSource", TKey::LightSource },
	{ u"exif.flashPresence", TKey::FlashPresence },
	{ u"exif.focalLength", TKey::FocalLength },
	{ u"exif.focalPlaneXResolution", TKey::FocalPlaneXResolution },
	{ u"exif.focalPlaneYResolution", TKey::FocalPlaneYResolution },
	{ u"manufacturerInformation", TKey::Manufacturer },
	{ u"modelInformation", TKey::Model },
	{ u"isPhoto", TKey::IsPhoto },
	{ u"isCertainPhoto", TKey::IsCertainPhoto },
	{ u"isCertainScan", TKey::IsCertainScan },
	{ u"isPDFWithTextLayer", TKey::IsPdfWithTextLayer },
};

// The entry family a lookup step accepts; Floating steps read a photo
// property whose value the key converts.
enum class TStepFamily { Integer, Rational, String, Floating };

struct CLookupStep {
	const char16_t* Path;
	TStepFamily Family;
};

bool BelongsTo( int type, TStepFamily family )
{
	switch( family ) {
		case TStepFamily::Integer:
			return IsIntegerEntryType( type );
		case TStepFamily::Rational:
			return IsRationalEntryType( type );
		case TStepFamily::String:
			return type == MET_Ascii;
		case TStepFamily::Floating:
			return IsFloatingEntryType( type );
	}
	// Reached just for a value outside the enumeration; the switch covers all four families.
	return false;
}

// EXIF fields of exposure, aperture, brightness, flash, focal length, focal
// plane, subject, scene, lens, body and sensitivity.
const int PhotoExifTags[] = { 33434, 33437, 34850, 34852, 34855, 34856, 37377, 37378, 37379, 37380, 37381, 37382,
	37383, 37384, 37385, 37386, 37396, 41483, 41484, 41486, 41487, 41488, 41492, 41493, 41729, 41730, 41986, 41988,
	41989, 41991, 41996, 42032, 42033, 42034, 42035, 42036, 42037, 34864, 34865, 34866, 34867, 34868, 34869 };

// Latitude reference, latitude, longitude reference, longitude.
const int GpsPositionTags[] = { 1, 2, 3, 4 };

// One of these is enough to make an image a photo, though never a certain one, and they are
// consulted just when the source format is SourceFormatWithPhotoProperties.
const char16_t* const PhotoPropertyNames[] = { u"System.Photo.Aperture", u"System.Photo.ApertureDenominator",
	u"System.Photo.ApertureNumerator", u"System.Photo.Brightness", u"System.Photo.BrightnessDenominator",
	u"System.Photo.BrightnessNumerator", u"System.Photo.CameraManufacturer", u"System.Photo.CameraModel",
	u"System.Photo.CameraSerialNumber", u"System.Photo.Contrast", u"System.Photo.ContrastText",
	u"System.Photo.DigitalZoom", u"System.Photo.DigitalZoomDenominator", u"System.Photo.DigitalZoomNumerator",
	u"System.Photo.ExposureBias", u"System.Photo.ExposureBiasDenominator", u"System.Photo.ExposureBiasNumerator",
	u"System.Photo.ExposureIndex", u"System.Photo.ExposureIndexDenominator", u"System.Photo.ExposureIndexNumerator",
	u"System.Photo.ExposureProgram", u"System.Photo.ExposureProgramText", u"System.Photo.ExposureTime",
	u"System.Photo.ExposureTimeDenominator", u"System.Photo.ExposureTimeNumerator", u"System.Photo.Flash",
	u"System.Photo.FlashEnergy", u"System.Photo.FlashEnergyDenominator", u"System.Photo.FlashEnergyNumerator",
	u"System.Photo.FlashManufacturer", u"System.Photo.FlashModel", u"System.Photo.FlashText",
	u"System.Photo.FNumber", u"System.Photo.FNumberDenominator", u"System.Photo.FNumberNumerator",
	u"System.Photo.FocalLength", u"System.Photo.FocalLengthDenominator", u"System.Photo.FocalLengthInFilm",
	u"System.Photo.FocalLengthNumerator", u"System.Photo.FocalPlaneXResolution",
	u"System.Photo.FocalPlaneXResolutionDenominator", u"System.Photo.FocalPlaneXResolutionNumerator",
	u"System.Photo.FocalPlaneYResolution", u"System.Photo.FocalPlaneYResolutionDenominator",
	u"System.Photo.FocalPlaneYResolutionNumerator", u"System.Photo.GainControl",
	u"System.Photo.GainControlDenominator", u"System.Photo.GainControlNumerator", u"System.Photo.GainControlText",
	u"System.Photo.ISOSpeed", u"System.Photo.LensManufacturer", u"System.Photo.LensModel",
	u"System.Photo.LightSource", u"System.Photo.MaxAperture", u"System.Photo.MaxApertureDenominator",
	u"System.Photo.MaxApertureNumerator", u"System.Photo.MeteringMode", u"System.Photo.MeteringModeText",
	u"System.Photo.Orientation", u"System.Photo.OrientationText", u"System.Photo.ProgramMode",
	u"System.Photo.ProgramModeText", u"System.Photo.Saturation", u"System.Photo.SaturationText",
	u"System.Photo.Sharpness", u"System.Photo.SharpnessText", u"System.Photo.ShutterSpeed",
	u"System.Photo.ShutterSpeedDenominator", u"System.Photo.ShutterSpeedNumerator", u"System.Photo.SubjectDistance",
	u"System.Photo.SubjectDistanceDenominator", u"System.Photo.SubjectDistanceNumerator",
	u"System.Photo.WhiteBalance", u"System.Photo.WhiteBalanceText", u"/ifd/xmp/Brightness",
	u"/ifd/xmp/ExposureBiasValue", u"/ifd/xmp/ExposureTime", u"/ifd/xmp/Flash", u"/ifd/xmp/Fnumber",
	u"/ifd/xmp/FocalLength", u"/ifd/xmp/LightSource", u"/ifd/xmp/ISOSpeedRatings", u"/ifd/xmp/WhiteBalance",
	u"/xmp/Brightness", u"/xmp/ExposureBiasValue", u"/xmp/ExposureTime", u"/xmp/Flash", u"/xmp/Fnumber",
	u"/xmp/FocalLength", u"/xmp/LightSource", u"/xmp/ISOSpeedRatings", u"/xmp/WhiteBalance" };

std::vector<Twk::CUnicodeString> TagPaths( const char* prefix, const int* tags, size_t count )
{
	std::vector<Twk::CUnicodeString> paths;
	for( size_t i = 0; i < count; i++ ) {
		// Prefix "/ifd/exif/" and tag 33434 give "/ifd/exif/{id=33434}".
		paths.push_back( Twk::CUnicodeString::Format( "%s{id=%d}", prefix, tags[i] ) );
	}
	return paths;
}

// Built once at start-up, so a classification does not format the paths again. The tag arrays are
// constants and thus ready before this runs.
const std::vector<Twk::CUnicodeString> PhotoExifTagPaths =
	TagPaths( "/ifd/exif/", PhotoExifTags, std::size( PhotoExifTags ) );
const std::vector<Twk::CUnicodeString> GpsPositionTagPaths =
	TagPaths( "/ifd/gps/", GpsPositionTags, std::size( GpsPositionTags ) );

constexpr int SourceFormatWithTextLayer = 8;
constexpr int SourceFormatWithPhotoProperties = 14;
constexpr int FocalPlaneUnitCentimetres = 3;
// A photo property becomes a fraction within this distance of its value.
constexpr int ConversionDenominatorLimit = 1000000;

bool IsAllowedLightSource( int64_t value )
{
	// Refuses 5 to 8, 16 and 25 to 254, as well as negative numbers and those above 255.
	return ( value >= 0 && value <= 4 ) || ( value >= 9 && value <= 15 ) || ( value >= 17 && value <= 24 ) ||
		value == 255;
}

bool MatchesModel( const Twk::CUnicodeString& maker, const Twk::CUnicodeString& model, const CMakerAndModel& row )
{
	// Both parts of the row must occur somewhere in the texts, with case respected: a row maker
	// "Abc" matches "Abc Ltd" but not "ABC". An empty string is found in any text, so a row with
	// an empty part places no condition on it.
	return maker.Units().find( row.Maker.Units() ) != std::u16string::npos &&
		model.Units().find( row.Model.Units() ) != std::u16string::npos;
}

template<size_t N>
bool MatchesAnyModel( const Twk::CUnicodeString& maker, const Twk::CUnicodeString& model, const std::array<CMakerAndModel, N>& rows )
{
	for( const CMakerAndModel& row : rows ) {
		if( MatchesModel( maker, model, row ) ) {
			return true;
		}
	}
	return false;
}

// The integer value of an entry when it fits 32 bits.
bool Int32Value( const IMetadataEntry* entry, int& value )
{
	int64_t stored = 0;
	// A null entry is accepted and answers false, so callers can pass a lookup result directly. On
	// failure value keeps what the caller put there.
	if( entry == nullptr || !entry->GetIntegerValue( stored ) || stored < INT32_MIN || stored > INT32_MAX ) {
		return false;
	}
	value = static_cast<int>( stored );
	return true;
}

// numerator / denominator reduced, when it fits a rational.
bool MakeRational( int64_t numerator, int64_t denominator, Twk::rational& result )
{
	// Reducing comes before the range test, so a product too large for 32 bits may still pass:
	// 2540000000 / 100 has the divisor 100 and becomes 25400000 / 1.
	const int64_t g = std::gcd( numerator, denominator );
	numerator /= g;
	denominator /= g;
	if( numerator < INT32_MIN || numerator > INT32_MAX || denominator > INT32_MAX ) {
		return false;
	}
	result = Twk::rational( numerator, denominator );
	return true;
}

// The first value of a floating entry as a fraction; false for a value no
// fraction of 32-bit terms can hold.
bool ConvertFloating( const IMetadataEntry& entry, Twk::rational& result )
{
	double value = 0;
	// Rejects NaN and infinities first. The bound is exclusive on both sides, so 2147483647 itself
	// is refused too.
	if( !entry.GetDoubleValue( value ) || !std::isfinite( value ) || std::fabs( value ) >= INT32_MAX ) {
		return false;
	}
	result = Twk::rational::FromDouble( value, ConversionDenominatorLimit );
	return true;
}

Twk::CPtr<IMetadataEntry> NewRationalEntry( Twk::rational value, TMetadataEntryType type )
{
	Twk::CPtr<CMetadataEntry> entry( new CMetadataEntry );
	entry->SetRationalValue( value, type );
	return entry;
}

Twk::CPtr<IMetadataEntry> NewFlagEntry( bool value )
{
	Twk::CPtr<CMetadataEntry> entry( new CMetadataEntry );
	// A false flag is still an entry, holding 0. Callers have to read the number and not take a
	// non-null result for true.
	entry->SetIntegerValue( value ? 1 : 0, MET_Short );
	return entry;
}

// A photo property converted for an EXIF rational key; a negative value of
// an unsigned RATIONAL key, or a value out of reach, answers none.
Twk::CPtr<IMetadataEntry> ConvertedEntry( const Twk::CPtr<IMetadataEntry>& found, TMetadataEntryType type )
{
	// An entry that is already rational, or no entry, passes through unchanged; the sign test
	// below applies to converted values alone.
	if( found == nullptr || !IsFloatingEntryType( found->GetType() ) ) {
		return found;
	}
	Twk::rational value;
	// With MET_Rational, -1.5 answers null; with MET_SRational it is converted. The lookup chain
	// has already ended by now, so a failure here does not make a later step try its path.
	if( !ConvertFloating( *found, value ) || ( type == MET_Rational && value.Numerator() < 0 ) ) {
		return nullptr;
	}
	return NewRationalEntry( value, type );
}

} // namespace

Twk::CPtr<IMetadataEntry> CRootMetadata::GetEntry( const Twk::CUnicodeString& path ) const
{
	bool isKey = false;
	Twk::CPtr<IMetadataEntry> result = FindKey( path, isKey );
	// The flag is tested instead of the result because a known key may have no answer. It then
	// stays null and is not looked up as a path.
	return isKey ? result : CMetadata::GetEntry( path );
}

Twk::CPtr<IMetadataEntry> CRootMetadata::FindKey( const Twk::CUnicodeString& key, bool& isKey ) const
{
	const auto found = Keys.find( std::u16string_view( key.Units() ) );
	isKey = found != Keys.end();
	if( !isKey ) {
		return nullptr;
	}
	// The first step whose path holds an entry of the step's family answers.
	auto firstOf = [this]( std::initializer_list<CLookupStep> steps ) -> Twk::CPtr<IMetadataEntry> {
		for( const CLookupStep& step : steps ) {
			// This goes back through GetEntry and FindKey. The recursion ends because the step
			// paths are not keys themselves; a step naming its own key would never return.
			Twk::CPtr<IMetadataEntry> entry = GetEntry( step.Path );
			// An entry of the wrong family does not end the search: an orientation tag stored as
			// text is passed over and the next path is tried.
			if( entry != nullptr && BelongsTo( entry->GetType(), step.Family ) ) {
				return entry;
			}
		}
		return nullptr;
	};
	// The focal-plane resolutions in units per inch, never below zero.
	auto focalPlaneResolution = [&]( const char16_t* exifPath, const char16_t* propertyName ) -> Twk::CPtr<IMetadataEntry> {
		const Twk::CPtr<IMetadataEntry> entry =
			firstOf( { { exifPath, TStepFamily::Rational }, { propertyName, TStepFamily::Floating } } );
		Twk::rational value;
		if( entry == nullptr ) {
			return nullptr;
		} else if( IsFloatingEntryType( entry->GetType() ) ) {
			if( !ConvertFloating( *entry, value ) ) {
				return nullptr;
			}
		} else {
			// The chain accepts just rational or floating entries, so what is left here is
			// rational.
			entry->GetRationalValue( value );
		}
		int unit = 0;
		// Converts from per centimetre to per inch by multiplying by 254 / 100: 2000 / 1 becomes
		// 508000 / 100, then 5080 / 1. The unit tag is applied to a value from the photo property
		// as well. With the tag missing or holding another number, the value is taken as it
		// stands. The terms are widened to 64 bits before multiplying, and value can be both
		// source and target because its terms are passed by value.
		if( Int32Value( GetEntry( u"/ifd/exif/{id=41488}" ).Ptr(), unit ) && unit == FocalPlaneUnitCentimetres &&
			!MakeRational( int64_t{ value.Numerator() } * 254, int64_t{ value.Denominator() } * 100, value ) ) {
			return nullptr;
		}
		// Zero and negative values give an entry holding 0, unlike a failed conversion, which
		// gives no entry.
		if( value.Numerator() <= 0 ) {
			value = Twk::rational( 0 );
		}
		return NewRationalEntry( value, MET_Rational );
	};

	switch( found->second ) {
		case TKey::Orientation: {
			const Twk::CPtr<IMetadataEntry> entry = firstOf( { { u"/ifd/{id=274}", TStepFamily::Integer },
				{ u"System.Photo.Orientation", TStepFamily::Integer } } );
			int value = 0;
			// The range is tested after the chain has chosen. A tag 274 holding 0 therefore
			// answers null, even if System.Photo.Orientation holds 6.
			return Int32Value( entry.Ptr(), value ) && value >= 1 && value <= 8 ? entry : nullptr;
		}
		case TKey::Brightness:
			// Brightness is the one converted key that may be negative, hence the signed type.
			return ConvertedEntry( firstOf( { { u"/ifd/exif/{id=37379}", TStepFamily::Rational },
				{ u"System.Photo.Brightness", TStepFamily::Floating }, { u"/ifd/xmp/Brightness", TStepFamily::Rational },
				{ u"/xmp/Brightness", TStepFamily::Rational } } ), MET_SRational );
		case TKey::SubjectDistance:
			// This chain has no XMP steps, unlike those of brightness and focal length.
			return ConvertedEntry( firstOf( { { u"/ifd/exif/{id=37382}", TStepFamily::Rational },
				{ u"System.Photo.SubjectDistance", TStepFamily::Floating } } ), MET_Rational );
		case TKey::LightSource: {
			const Twk::CPtr<IMetadataEntry> entry = firstOf( { { u"/ifd/exif/{id=37384}", TStepFamily::Integer },
				{ u"System.Photo.LightSource", TStepFamily::Integer }, { u"/ifd/xmp/LightSource", TStepFamily::Integer },
				{ u"/xmp/LightSource", TStepFamily::Integer } } );
			int64_t value = 0;
			// As with orientation, a refused code ends the lookup and later paths are not
			// consulted. The stored entry itself is returned, not a copy of its number.
			return entry != nullptr && entry->GetIntegerValue( value ) && IsAllowedLightSource( value ) ? entry : nullptr;
		}
		case TKey::FlashPresence:
			// The stored number comes back undecoded. In EXIF it is a set of bits whose lowest one
			// tells that the flash fired, while the XMP steps read the separate Fired field.
			return firstOf( { { u"/ifd/exif/{id=37385}", TStepFamily::Integer },
				{ u"System.Photo.Flash", TStepFamily::Integer }, { u"/ifd/xmp/Flash/Fired", TStepFamily::Integer },
				{ u"/xmp/Flash/Fired", TStepFamily::Integer } } );
		case TKey::FocalLength:
			return ConvertedEntry( firstOf( { { u"/ifd/exif/{id=37386}", TStepFamily::Rational },
				{ u"System.Photo.FocalLength", TStepFamily::Floating }, { u"/ifd/xmp/FocalLength", TStepFamily::Rational },
				{ u"/xmp/FocalLength", TStepFamily::Rational } } ), MET_Rational );
		case TKey::FocalPlaneXResolution:
			return focalPlaneResolution( u"/ifd/exif/{id=41486}", u"System.Photo.FocalPlaneXResolution" );
		case TKey::FocalPlaneYResolution:
			return focalPlaneResolution( u"/ifd/exif/{id=41487}", u"System.Photo.FocalPlaneYResolution" );
		case TKey::Manufacturer:
			// The maker and model chains feed ClassifySource too, so a change of their order also
			// changes which camera and scanner rows match.
			return firstOf( { { u"/ifd/{id=271}", TStepFamily::String },
				{ u"System.Photo.CameraManufacturer", TStepFamily::String }, { u"/ifd/xmp/Make", TStepFamily::String },
				{ u"/xmp/Make", TStepFamily::String } } );
		case TKey::Model:
			return firstOf( { { u"/ifd/{id=272}", TStepFamily::String },
				{ u"System.Photo.CameraModel", TStepFamily::String }, { u"/ifd/xmp/Model", TStepFamily::String },
				{ u"/xmp/Model", TStepFamily::String } } );
		case TKey::IsPhoto: {
			// A stored decision (the document's own) outweighs the computed one.
			Twk::CPtr<IMetadataEntry> stored = CMetadata::GetEntry( u"isPhoto" );
			return stored != nullptr ? stored : NewFlagEntry( ClassifySource().IsPhoto );
		}
		case TKey::IsCertainPhoto:
			// Unlike "isPhoto", the two certain keys ignore an entry stored under their own name.
			return NewFlagEntry( ClassifySource().IsCertainPhoto );
		case TKey::IsCertainScan:
			return NewFlagEntry( ClassifySource().IsCertainScan );
		case TKey::IsPdfWithTextLayer:
			return PdfWithTextLayerEntry();
	}
	return nullptr;
}

Twk::CPtr<IMetadataEntry> CRootMetadata::PdfWithTextLayerEntry() const
{
	// Read through the base class for the same reason as "isPhoto", and a stored entry wins here
	// as well, whatever it holds.
	Twk::CPtr<IMetadataEntry> stored = CMetadata::GetEntry( u"isPDFWithTextLayer" );
	if( stored != nullptr ) {
		return stored;
	}
	int hasTextLayer = 0;
	// Both conditions are needed: the text layer entry is not even looked up for another source
	// format, and a missing one counts as no text layer.
	const bool result = SourceFileFormat() == SourceFormatWithTextLayer &&
		Int32Value( GetEntry( u"img/hasTextLayer" ).Ptr(), hasTextLayer ) && hasTextLayer != 0;
	return NewFlagEntry( result );
}

int CRootMetadata::SourceFileFormat() const
{
	int format = 0;
	// Zero equals neither of the two format constants, so a missing or oversized entry turns off
	// both tests that use them.
	return Int32Value( GetEntry( u"img/sourceFileFormat" ).Ptr(), format ) ? format : 0;
}

Twk::CUnicodeString CRootMetadata::FirstString( const Twk::CUnicodeString& key ) const
{
	Twk::CUnicodeString text;
	const Twk::CPtr<IMetadataEntry> entry = GetEntry( key );
	if( entry != nullptr ) {
		// When there is no entry, text stays empty. MatchesModel then accepts just rows whose
		// corresponding part is empty too.
		entry->GetStringValue( text );
	}
	return text;
}

CSourceClassification CRootMetadata::ClassifySource() const
{
	// Null when the tree has no such directory; IsCertainPhoto relies on that to tell whether EXIF
	// or GPS data exists at all.
	const Twk::CPtr<IMetadata> exif = GetChild( u"/ifd/exif" );
	const Twk::CPtr<IMetadata> gps = GetChild( u"/ifd/gps" );
	const Twk::CUnicodeString maker = FirstString( u"manufacturerInformation" );
	const Twk::CUnicodeString model = FirstString( u"modelInformation" );

	CSourceClassification result;
	// This flag is not cleared for a known scanner, so IsCertainPhoto and IsCertainScan can both
	// be true while IsPhoto is false. An "isPhoto" entry stored in the tree plays no part here; it
	// is honoured just by the key lookup.
	result.IsCertainPhoto = IsCertainPhoto( exif.Ptr(), gps.Ptr(), maker, model );
	result.IsCertainScan = MatchesAnyModel( maker, model, ScannerMakers );
	// A known scanner outweighs every sign of a camera.
	if( result.IsCertainScan ) {
		result.IsPhoto = false;
	} else if( result.IsCertainPhoto ) {
		result.IsPhoto = true;
	} else if( SourceFileFormat() == SourceFormatWithPhotoProperties ) {
		// The weakest sign, tried last: the presence of one property suffices, whatever its type
		// or value.
		for( const char16_t* name : PhotoPropertyNames ) {
			if( GetEntry( name ) != nullptr ) {
				result.IsPhoto = true;
				break;
			}
		}
	}
	return result;
}

// The two directories are tested for null only, and the tags are looked up by full path from this
// root. Both pointers should therefore be children of this same tree.
bool CRootMetadata::IsCertainPhoto( const IMetadata* exif, const IMetadata* gps, const Twk::CUnicodeString& maker,
	const Twk::CUnicodeString& model ) const
{
	// Without an EXIF directory nothing makes an image a certain photo.
	if( exif == nullptr ) {
		return false;
	}
	// With an EXIF directory present, a known camera is enough and the tags need not be searched.
	if( MatchesAnyModel( maker, model, CameraMakers ) ) {
		return true;
	}
	for( const Twk::CUnicodeString& path : PhotoExifTagPaths ) {
		if( GetEntry( path ) != nullptr ) {
			return true;
		}
	}
	// GPS data counts just as a last sign and just when complete, so a directory holding, say, a
	// time stamp alone proves nothing.
	return gps != nullptr && HasGpsPosition();
}

bool CRootMetadata::HasGpsPosition() const
{
	for( const Twk::CUnicodeString& path : GpsPositionTagPaths ) {
		// One missing tag is decisive, the reference tags included: a latitude without its north
		// or south mark does not give a position.
		if( GetEntry( path ) == nullptr ) {
			return false;
		}
	}
	return true;
}

} // namespace Image
