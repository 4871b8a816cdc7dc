// The passport finder ("Image.PassportFinder") and its parameters
// ("Image.PassportFinderParams"): the host's entry to the passport search.
// Each call runs a new search object of the default settings with the page
// networks' check; when it finds nothing, the search runs once more on the
// image's central part and its results are moved back. No state is kept, so
// calls on one finder from several threads do not meet.
#pragma once

#include "image/identity/PassportFinderNew.h"

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IPassportFinderParams : public virtual Twk::IObject {
public:
	virtual int32_t GetMaxHypothesesCount() const = 0;
	// Stored unchecked; the search refuses a count below 1.
	virtual void SetMaxHypothesesCount( int32_t count ) = 0;
	virtual bool GetSpareFlag() const = 0;
	virtual void SetSpareFlag( bool flag ) = 0;
};

// Not serializable: archiving it either way is an internal error.
class CPassportFinderParams : public IPassportFinderParams {
public:
	int32_t GetMaxHypothesesCount() const override { return MaxHypothesesCount; }
	void SetMaxHypothesesCount( int32_t count ) override { MaxHypothesesCount = count; }
	// Kept and given back; nothing reads it.
	bool GetSpareFlag() const override { return SpareFlag; }
	void SetSpareFlag( bool flag ) override { SpareFlag = flag; }
	void Serialize( Twk::CArchive& archive ) override;

	int32_t MaxHypothesesCount = 1;
	bool SpareFlag = true;
};

class IPassportFinder : public virtual Twk::IObject {
public:
	// Appends the spreads found, best first, in the image's coordinates;
	// nothing is removed. Internal error for a missing argument.
	virtual void Find( const IImage* image, IPassportFinderParams* params, IPassportHypoteses* results ) = 0;
	// Both pages rectified and turned upright as the search's extraction
	// gives them.
	virtual void ExtractPages( const IImage* image, IPassportHypotesis* hypothesis, Twk::CPtr<IImage>& firstPage,
		Twk::CPtr<IImage>& secondPage ) = 0;
	// Does nothing: the finder keeps no state.
	virtual void Reset() = 0;
};

// Record: reading consumes 4, 4 and 8 raw bytes of an older record; writing
// writes nothing.
class CPassportFinder : public IPassportFinder {
public:
	void Find( const IImage* image, IPassportFinderParams* params, IPassportHypoteses* results ) override;
	void ExtractPages( const IImage* image, IPassportHypotesis* hypothesis, Twk::CPtr<IImage>& firstPage,
		Twk::CPtr<IImage>& secondPage ) override;
	void Reset() override {}
	void Serialize( Twk::CArchive& archive ) override;

	// The search on the central part, the long axis less a fifth at each end
	// and the short axis a tenth (a square as landscape), its results moved
	// back. Internal error for a non-empty array or no image.
	static void FindInCentralPart( CPassportFinderNew& search, const IImage* image, int maxCount, CPassportHypothesisArray& hypotheses );
	// The central part's rectangle of an image of the size.
	static Twk::CRect CentralPart( const Twk::CSize& size );
	// New hypotheses and pages with every corner moved by the offset; the
	// rest copied. Internal error for none.
	static Twk::CPtr<IPassportHypotesis> ShiftPassportHypotesis( const IPassportHypotesis* hypothesis, const Twk::CPoint& offset );
	static Twk::CPtr<ISheetHypotesis> ShiftSheetHypotesis( const ISheetHypotesis* sheet, const Twk::CPoint& offset );
};

} // namespace Image
