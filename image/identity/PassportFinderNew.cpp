/*
 * Ranks spread hypotheses from most to least confident; the comparison dereferences its entries,
 * so none may be null.
 */
#include "image/identity/PassportFinderNew.h"

#include <algorithm>

namespace Image {

void SortPassportHypoteses( CPassportHypothesisArray& hypotheses )
{
	std::stable_sort( hypotheses.begin(), hypotheses.end(),
		[]( const Twk::CPtr<IPassportHypotesis>& a, const Twk::CPtr<IPassportHypotesis>& b ) { return a->GetConfidence() > b->GetConfidence(); } );
}

} // namespace Image
