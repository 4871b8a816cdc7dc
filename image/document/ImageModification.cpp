/*
 * Holds one edit of a page image as owned region objects plus a fill colour, a scale and a stretch
 * method, and moves it to and from an archive. The constructors create the region objects, which
 * then stay the same for the object's life: getters hand out their raw pointers and loading
 * refills them in place. Serialize picks Store or Load, which must go through the fields in the
 * same order. Load fills a complete second object first and changes this one only after the record
 * has passed its checks.
 */
#include "image/document/ImageModification.h"

#include "image/regions/PaintRegions.h"
#include "image/regions/RegionImpl.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

TWK_REGISTER_CLASS( Image::CImageModification, u"Image.ImageModification" );

namespace Image {

CImageModification::CImageModification() :
	cutRegion( new CRegionImpl ),
	inversionRegion( new CRegionImpl ),
	paintRegions( new CPaintRegions ),
	replacePaintRegions( new CReplacePaintRegions ),
	secondReplacePaintRegions( new CReplacePaintRegions ),
	regionsWithGarbage( new CRegionsWithGarbage )
{
}

namespace {

const CImageModification& CheckedSource( const IImageModification* source )
{
	// A null source ends in the same internal error, since dynamic_cast of a null pointer gives
	// null.
	const auto* other = dynamic_cast<const CImageModification*>( source );
	if( other == nullptr ) {
		TWK_INTERNAL_ERROR( "an image modification of another class" );
	}
	return *other;
}

} // namespace

// CheckedSource runs while the arguments of the delegated constructor are evaluated, so a source
// of another class is met before a single region is allocated.
CImageModification::CImageModification( const IImageModification* source ) : CImageModification( CheckedSource( source ), 0 ) {}

CImageModification::CImageModification( const CImageModification& other, int ) :
	cutRegion( new CRegionImpl( other.cutRegion.Ptr() ) ),
	fillColor( other.fillColor ),
	inversionRegion( new CRegionImpl( other.inversionRegion.Ptr() ) ),
	paintRegions( new CPaintRegions( other.paintRegions.Ptr() ) ),
	replacePaintRegions( new CReplacePaintRegions( other.replacePaintRegions.Ptr() ) ),
	secondReplacePaintRegions( new CReplacePaintRegions( other.secondReplacePaintRegions.Ptr() ) ),
	regionsWithGarbage( new CRegionsWithGarbage( other.regionsWithGarbage.Ptr() ) ),
	scale( other.scale ),
	stretchMethod( other.stretchMethod )
{
}

CImageModification::~CImageModification() = default;

IRegion* CImageModification::GetCutRegion() const
{
	return cutRegion.Ptr();
}

IRegion* CImageModification::GetInversionRegion() const
{
	return inversionRegion.Ptr();
}

IPaintRegions* CImageModification::GetPaintRegions() const
{
	return paintRegions.Ptr();
}

IReplacePaintRegions* CImageModification::GetReplacePaintRegions() const
{
	return replacePaintRegions.Ptr();
}

IReplacePaintRegions* CImageModification::GetSecondReplacePaintRegions() const
{
	return secondReplacePaintRegions.Ptr();
}

IRegionsWithGarbage* CImageModification::GetRegionsWithGarbage() const
{
	return regionsWithGarbage.Ptr();
}

void CImageModification::SetScale( const Twk::rational& value )
{
	// The numerator alone decides: 1 / 2 passes although it is less than one, while 0 is refused.
	if( value.Numerator() < 1 ) {
		TWK_INTERNAL_ERROR( "a scale below 1 / 1 is not positive" );
	}
	scale = value;
}

void CImageModification::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		Store( archive );
	} else {
		Load( archive );
	}
}

void CImageModification::Store( Twk::CArchive& archive )
{
	// The version goes first because Load needs it to tell whether a stretch method ends the
	// record.
	archive.SerializeVersion( CurrentVersion );
	cutRegion->Serialize( archive );
	SerializeColor( archive, fillColor );
	inversionRegion->Serialize( archive );
	paintRegions->Serialize( archive );
	replacePaintRegions->Serialize( archive );
	secondReplacePaintRegions->Serialize( archive );
	regionsWithGarbage->Serialize( archive );
	archive << scale;
	archive.WriteCompact( static_cast<uint32_t>( stretchMethod ) );
}

void CImageModification::Load( Twk::CArchive& archive )
{
	const int version = archive.SerializeVersion( CurrentVersion );
	// An exception from the reads below destroys this temporary and leaves the members untouched.
	CImageModification loaded;
	loaded.cutRegion->Serialize( archive );
	SerializeColor( archive, loaded.fillColor );
	loaded.inversionRegion->Serialize( archive );
	loaded.paintRegions->Serialize( archive );
	loaded.replacePaintRegions->Serialize( archive );
	loaded.secondReplacePaintRegions->Serialize( archive );
	loaded.regionsWithGarbage->Serialize( archive );
	archive >> loaded.scale;
	// A stretch by zero or a negative factor is no scale.
	if( loaded.scale.Numerator() < 1 || loaded.scale.Denominator() < 1 ) {
		archive.ThrowBadArchive();
	}
	// Starts from this object's method, not from the temporary's 0, so that a record of version 0
	// or 1 leaves the present value standing.
	int32_t method = stretchMethod;
	if( version >= 2 ) {
		// Undoes the unsigned cast in Store: a method of -1 is written as 4294967295 and comes
		// back as -1.
		method = static_cast<int32_t>( static_cast<uint32_t>( archive.ReadCompact( UINT32_MAX ) ) );
	}
	// The whole record is good: take it into the objects callers may hold.
	cutRegion->Assign( loaded.cutRegion.Ptr() );
	fillColor = loaded.fillColor;
	inversionRegion->Assign( loaded.inversionRegion.Ptr() );
	paintRegions->TakeItems( *loaded.paintRegions );
	replacePaintRegions->TakeItems( *loaded.replacePaintRegions );
	secondReplacePaintRegions->TakeItems( *loaded.secondReplacePaintRegions );
	regionsWithGarbage->TakeItems( *loaded.regionsWithGarbage );
	scale = loaded.scale;
	stretchMethod = method;
}

} // namespace Image
