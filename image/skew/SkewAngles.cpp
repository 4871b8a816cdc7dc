/*
 * Holds the skew angles of a page and stores them in an archive. One rule ties the fields: a list
 * of exactly one angle equals the main angle, which SetAngles and HasSingleAngle assert and
 * loading checks. Loading fills local values and assigns the members after the checks.
 */
#include "image/skew/SkewAngles.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CSkewAngles, u"Image.SkewAnglesClass" );

namespace {

constexpr int SkewAnglesVersion = 1;

} // namespace

bool CSkewAngles::HasSingleAngle() const
{
	if( angles.empty() ) {
		TWK_ASSERT( angle.Numerator() == 0 );
		return true;
	}
	if( angles.size() == 1 ) {
		TWK_ASSERT( angles[0] == angle );
		return true;
	}
	return false;
}

void CSkewAngles::SetAngles( const Twk::CArray<Twk::rational>& list, const Twk::rational& mainAngle )
{
	angles = list;
	angle = mainAngle;
	TWK_ASSERT( angles.size() != 1 || angles[0] == angle );
}

void CSkewAngles::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		// An angle needs at least one evidence bit, since loading refuses a version 1 record
		// without it.
		TWK_ASSERT( !HoldsAngle() || ( attributes & SkewEvidenceBits ) != 0 );
		archive.SerializeVersion( SkewAnglesVersion );
		archive << static_cast<int32_t>( attributes ) << angle << static_cast<int32_t>( angles.size() );
		for( const Twk::rational& value : angles ) {
			archive << value;
		}
		return;
	}
	const int version = archive.SerializeVersion( SkewAnglesVersion );
	int32_t word = 0;
	// Older records have no attribute word: it stays 0, and the evidence test below leaves them
	// out.
	if( version >= 1 ) {
		archive >> word;
	}
	Twk::rational main;
	int32_t count = 0;
	archive >> main >> count;
	if( count < 0 ) {
		archive.ThrowBadArchive();
	}
	// The count comes from the archive, so it is checked before it sizes the list.
	archive.CheckCount( static_cast<uint64_t>( count ), 8 );
	Twk::CArray<Twk::rational> list( static_cast<size_t>( count ) );
	for( Twk::rational& value : list ) {
		archive >> value;
	}
	const bool holdsAngle = !list.empty() || main.Numerator() != 0;
	if( ( list.size() == 1 && list[0] != main ) || ( version >= 1 && holdsAngle && ( static_cast<uint32_t>( word ) & SkewEvidenceBits ) == 0 ) ) {
		Twk::GenerateBadArchiveVersion( archive.Name() );
	}
	attributes = static_cast<uint32_t>( word );
	angle = main;
	angles = std::move( list );
}

} // namespace Image
