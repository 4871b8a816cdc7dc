// The segment driver shared by the vector kernels of the run-length line
// merges: both lines cut into segments where the merged order reaches each
// multiple of SegmentStrokes, each segment loaded, sorted and handed to the
// sink register by register, with one function per segment size. Each
// kernel file includes it inside its own namespace after defining
// RLE_SEGMENT_TARGET (its target attribute), TRegister, LanesPerRegister,
// SegmentRegisters, LoadKeys<R>, SortKeys<R> and RealLanes, and including
// <utility> and <algorithm>; no include guard, since every level has its own
// copy.

constexpr int SegmentStrokes = LanesPerRegister * SegmentRegisters;

// One segment of at most R registers of strokes through the network into
// the sink.
template<int R, class TSink>
RLE_SEGMENT_TARGET inline __attribute__( ( always_inline ) ) void MergeSegment( const CRleStroke* a, int na, const CRleStroke* b, int nb, TSink& sink )
{
	TRegister v[R];
	LoadKeys<R>( a, na, b, nb, TSink::Tag, v );
	SortKeys<R>( v );
	// A copy the output stores cannot alias stays in registers.
	TSink state = sink;
	const int count = na + nb;
	_Pragma( "GCC unroll 16" ) for( int r = 0; r < R; r++ )
	{
		state.Take( v[r], RealLanes( count - LanesPerRegister * r ) );
	}
	sink = state;
}

// Lines of at most R registers of strokes together, in one segment. The
// sink may store whole registers below room.
template<int R, class TSink>
RLE_SEGMENT_TARGET CRleStroke* MergeShortLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const CRleStroke* room )
{
	TSink sink = TSink::Begin( a, b, output, room );
	MergeSegment<R>( a, na, b, nb, sink );
	return sink.Finish( a, na, b, nb );
}

template<int R, class TSink>
RLE_SEGMENT_TARGET void MergeOneSegment( const CRleStroke* a, int na, const CRleStroke* b, int nb, TSink& sink )
{
	MergeSegment<R>( a, na, b, nb, sink );
}

template<class TSink, class TSizes>
struct CMergeTables;

template<class TSink, int... R>
struct CMergeTables<TSink, std::integer_sequence<int, R...>> {
	static constexpr CRleStroke* ( *Short[] )( const CRleStroke*, int, const CRleStroke*, int, CRleStroke*, const CRleStroke* ) = { MergeShortLines<R + 1, TSink>... };
	static constexpr void ( *Segment[] )( const CRleStroke*, int, const CRleStroke*, int, TSink& ) = { MergeOneSegment<R + 1, TSink>... };
};

template<class TSink>
using CMerges = CMergeTables<TSink, std::make_integer_sequence<int, SegmentRegisters>>;

template<class TSink>
RLE_SEGMENT_TARGET inline CRleStroke* MergeLines( const CRleStroke* a, int na, const CRleStroke* b, int nb, CRleStroke* output, const CRleStroke* room )
{
	const int total = na + nb;
	if( total <= SegmentStrokes ) {
		return CMerges<TSink>::Short[( total - 1 ) / LanesPerRegister]( a, na, b, nb, output, room );
	}
	TSink sink = TSink::Begin( a, b, output, room );
	int ia = 0;
	int ib = 0;
	for( int done = 0; done < total; ) {
		const int next = std::min( total, done + SegmentStrokes );
		const int ja = next == total ? na : SplitStrokes( a, na, b, nb, next );
		const int jb = next - ja;
		CMerges<TSink>::Segment[( next - done - 1 ) / LanesPerRegister]( a + ia, ja - ia, b + ib, jb - ib, sink );
		ia = ja;
		ib = jb;
		done = next;
	}
	return sink.Finish( a, na, b, nb );
}
