/*
 * Checks the values set from outside and moves the summary to and from an archive, holding a
 * loaded deviation to the same rule as a set one.
 */
#include "image/quality/SignalStatistics.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

namespace Image {

namespace {

bool IsValidDeviation( double value )
{
	// Written so that NaN is refused too.
	return value >= 0;
}

} // namespace

void CSignalStatistics::SetCount( int32_t value )
{
	TWK_ASSERT( value >= 0 );
	count = value;
}

void CSignalStatistics::SetStandardDeviation( double value )
{
	TWK_ASSERT( IsValidDeviation( value ) );
	standardDeviation = value;
}

void CSignalStatistics::Serialize( Twk::CArchive& archive )
{
	archive.SerializeVersion( 0 );
	// Loading goes through this array and the members are assigned after the check, so a refused
	// record leaves the object as it was.
	double values[4] = { mean, standardDeviation, min, max };
	for( double& value : values ) {
		archive.Serialize( value );
	}
	if( archive.IsLoading() ) {
		if( !IsValidDeviation( values[1] ) ) {
			archive.ThrowBadArchive();
		}
		mean = values[0];
		standardDeviation = values[1];
		min = values[2];
		max = values[3];
	}
}

TWK_REGISTER_CLASS( CSignalStatistics, u"Image.ISignalStatistics" );

} // namespace Image
