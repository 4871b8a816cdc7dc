/*
 * Keeps and archives the outcome of a skew search: a main angle, the candidate list and the
 * evidence bits of the inherited attribute word. One archive entry point branches into a storing
 * and a loading half, which must agree on the order of the fields. Loading checks each fraction
 * and the rules between the fields as it reads, while setting and storing assert them instead.
 */
#include "image/metadata/SkewAngles.h"

#include "framework/Archive.h"
#include "framework/Factory.h"


namespace Image {

TWK_REGISTER_CLASS( CSkewAngles, u"Image.SkewAnglesClass" );

namespace {

constexpr int CurrentSkewAnglesVersion = 1;

bool AreEqual( const Twk::rational& a, const Twk::rational& b )
{
	return ( a <=> b ) == 0;
}

// One stored angle; a fraction the record cannot hold (a zero denominator, or
// one that does not fit 32 bits once reduced) breaks the record's rules.
Twk::rational ReadAngle( Twk::CArchive& archive )
{
	int32_t numerator = 0;
	int32_t denominator = 0;
	archive >> numerator >> denominator;
	Twk::rational angle;
	if( !Twk::rational::FromStored( numerator, denominator, angle ) ) {
		Twk::GenerateBadArchiveVersion( archive.Name() );
	}
	return angle;
}

} // namespace

bool CSkewAngles::HasSingleAngle() const
{
	if( angles.empty() ) {
		TWK_ASSERT( mainAngle.Numerator() == 0 );
	} else if( angles.size() == 1 ) {
		TWK_ASSERT( AreEqual( angles[0], mainAngle ) );
	}
	return angles.size() <= 1;
}

void CSkewAngles::SetAngles( const Twk::CArray<Twk::rational>& newAngles, Twk::rational newMainAngle )
{
	TWK_ASSERT( newAngles.size() != 1 || AreEqual( newAngles[0], newMainAngle ) );
	angles = newAngles;
	mainAngle = newMainAngle;
}

void CSkewAngles::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		Store( archive );
	} else {
		Load( archive );
	}
}

void CSkewAngles::Store( Twk::CArchive& archive ) const
{
	// Load refuses a version 1 record that has an angle but no evidence bit, so writing one would
	// make an archive that cannot be read back.
	TWK_ASSERT( !HoldsAngle() || ( attributes & SkewEvidenceBits ) != 0 );
	archive.SerializeVersion( CurrentSkewAnglesVersion );
	archive << static_cast<int32_t>( attributes ) << mainAngle << static_cast<int32_t>( angles.size() );
	for( const Twk::rational& angle : angles ) {
		archive << angle;
	}
}

void CSkewAngles::Load( Twk::CArchive& archive )
{
	const int version = archive.SerializeVersion( CurrentSkewAnglesVersion );
	// A version 0 record has no attribute word: the next value in the archive is already the main
	// angle.
	if( version == 0 ) {
		SetAttributes( ~uint32_t{ 0 }, 0 );
	} else {
		int32_t word = 0;
		archive >> word;
		attributes = static_cast<uint32_t>( word );
	}
	mainAngle = ReadAngle( archive );
	int32_t count = 0;
	archive >> count;
	// Tested before the cast to unsigned, which would turn -1 into 2^64 - 1.
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// Refused before the list is allocated: each angle takes 8 bytes.
	archive.CheckCount( static_cast<uint64_t>( count ), 8 );
	angles.resize( static_cast<size_t>( count ) );
	for( Twk::rational& angle : angles ) {
		angle = ReadAngle( archive );
	}
	if( angles.size() == 1 && !AreEqual( angles[0], mainAngle ) ) {
		Twk::GenerateBadArchiveVersion( archive.Name() );
	}
	// Version 0 is exempt, since it stored no word in which evidence bits could be found.
	if( version >= 1 && HoldsAngle() && ( attributes & SkewEvidenceBits ) == 0 ) {
		Twk::GenerateBadArchiveVersion( archive.Name() );
	}
}

} // namespace Image
