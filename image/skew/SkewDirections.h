// The merge of the horizontal and vertical answers of a skew finder that
// reports a status (0 nothing, 1 an answer, 2 a confident answer) per
// direction. The black-square finder merges exact slopes, the separator
// finder angles in degrees.
#pragma once

namespace Image {

// Equal statuses give the mean with that status when the two values differ
// by at most the tolerance, else status 0; a direction with status 0 gives
// way to the other; status 2 wins over status 1 and keeps its own value.
// Answers the status; with status 0 the value is 0.
template<class T>
int MergeSkewDirections( int horizontalStatus, const T& horizontal, int verticalStatus, const T& vertical, const T& tolerance, T& value )
{
	if( horizontalStatus == verticalStatus ) {
		const T difference = horizontal > vertical ? horizontal - vertical : vertical - horizontal;
		if( horizontalStatus == 0 || difference > tolerance ) {
			value = T( 0 );
			return 0;
		}
		value = ( horizontal + vertical ) / T( 2 );
		return horizontalStatus;
	}
	if( verticalStatus > horizontalStatus ) {
		value = vertical;
		return verticalStatus;
	}
	value = horizontal;
	return horizontalStatus;
}

} // namespace Image
