// The multiple receipts finder, "Image.MultipleReceiptsFinder": every receipt
// of a photo of light receipts on a darker table. The photo becomes a clean
// black-white mask (paper black) at a working size; each connected area's
// outline is simplified and split into receipt quadrangles by the polygon
// decomposer, so touching receipts come apart. The quadrangles come back in
// source coordinates, or as straightened cut-outs with the converters that
// map them back. Settings in "Image.MultipleReceiptsFinderParams".
#pragma once

#include "image/receipts/ReceiptQuadrangle.h"

#include "framework/Containers.h"
#include "framework/Geometry.h"
#include "framework/Object.h"
#include "framework/Thread.h"

#include <cstdint>

namespace Image {

class IImage;
class IRegion;
class ICompoundCoordinatesConverter;

// No archive form (storing is the internal error).
class IMultipleReceiptsFinderParams : public virtual Twk::IObject {
public:
	// The outline simplification: distance tolerance (above 0), angle
	// tolerance and area fraction (at least 0), checked at use.
	virtual double GetSimplifyTolerance() const = 0;
	virtual void SetSimplifyTolerance( double value ) = 0;
	virtual double GetSimplifySecondTolerance() const = 0;
	virtual void SetSimplifySecondTolerance( double value ) = 0;
	virtual double GetSimplifyAreaFraction() const = 0;
	virtual void SetSimplifyAreaFraction( double value ) = 0;
	// The polygon decomposer's first six settings: three held values, then
	// the overlap, uncovered and outside weights.
	virtual double GetDecompositionParameter1() const = 0;
	virtual void SetDecompositionParameter1( double value ) = 0;
	virtual double GetDecompositionParameter2() const = 0;
	virtual void SetDecompositionParameter2( double value ) = 0;
	virtual double GetDecompositionParameter3() const = 0;
	virtual void SetDecompositionParameter3( double value ) = 0;
	virtual double GetDecompositionParameter4() const = 0;
	virtual void SetDecompositionParameter4( double value ) = 0;
	virtual double GetDecompositionParameter5() const = 0;
	virtual void SetDecompositionParameter5( double value ) = 0;
	virtual double GetDecompositionParameter6() const = 0;
	virtual void SetDecompositionParameter6( double value ) = 0;
	// The border of the working image left out of the search; at least 0.
	virtual int32_t GetMargin() const = 0;
	virtual void SetMargin( int32_t value ) = 0;
};

class CMultipleReceiptsFinderParams : public IMultipleReceiptsFinderParams {
public:
	double GetSimplifyTolerance() const override { return simplifyTolerance; }
	void SetSimplifyTolerance( double value ) override { simplifyTolerance = value; }
	double GetSimplifySecondTolerance() const override { return simplifySecondTolerance; }
	void SetSimplifySecondTolerance( double value ) override { simplifySecondTolerance = value; }
	double GetSimplifyAreaFraction() const override { return simplifyAreaFraction; }
	void SetSimplifyAreaFraction( double value ) override { simplifyAreaFraction = value; }
	double GetDecompositionParameter1() const override { return decomposition[0]; }
	void SetDecompositionParameter1( double value ) override { decomposition[0] = value; }
	double GetDecompositionParameter2() const override { return decomposition[1]; }
	void SetDecompositionParameter2( double value ) override { decomposition[1] = value; }
	double GetDecompositionParameter3() const override { return decomposition[2]; }
	void SetDecompositionParameter3( double value ) override { decomposition[2] = value; }
	double GetDecompositionParameter4() const override { return decomposition[3]; }
	void SetDecompositionParameter4( double value ) override { decomposition[3] = value; }
	double GetDecompositionParameter5() const override { return decomposition[4]; }
	void SetDecompositionParameter5( double value ) override { decomposition[4] = value; }
	double GetDecompositionParameter6() const override { return decomposition[5]; }
	void SetDecompositionParameter6( double value ) override { decomposition[5] = value; }
	int32_t GetMargin() const override { return margin; }
	void SetMargin( int32_t value ) override { margin = value; }

private:
	double simplifyTolerance = 1.0;
	double simplifySecondTolerance = 4.0;
	double simplifyAreaFraction = 0.005;
	double decomposition[6] = { 10.0, 0.1, 0.5, 0.5, 1.0, 0.1 };
	int32_t margin = 0;
};

class IMultipleReceiptsFinder : public virtual Twk::IObject {
public:
	// Each answers whether every area decomposed into receipts (true when
	// there is none). Internal errors: a null image or parameters, filled
	// outputs.
	virtual bool FindReceipts( IImage* image, IMultipleReceiptsFinderParams* params, Twk::CArray<CReceiptQuadrangle>& receipts ) = 0;
	// Image i, straightened and black outside its receipt, and converter i
	// from the source to it belong to receipt i.
	virtual bool CutReceipts( IImage* image, IMultipleReceiptsFinderParams* params, Twk::CArray<Twk::CPtr<IImage>>& images,
		Twk::CArray<Twk::CPtr<ICompoundCoordinatesConverter>>& converters ) = 0;
	virtual bool CutReceipts( IImage* image, IMultipleReceiptsFinderParams* params, Twk::CArray<Twk::CPtr<IImage>>& images ) = 0;
};

class CMultipleReceiptsFinder : public IMultipleReceiptsFinder {
public:
	CMultipleReceiptsFinder();
	~CMultipleReceiptsFinder() override;

	bool FindReceipts( IImage* image, IMultipleReceiptsFinderParams* params, Twk::CArray<CReceiptQuadrangle>& receipts ) override;
	bool CutReceipts( IImage* image, IMultipleReceiptsFinderParams* params, Twk::CArray<Twk::CPtr<IImage>>& images,
		Twk::CArray<Twk::CPtr<ICompoundCoordinatesConverter>>& converters ) override;
	bool CutReceipts( IImage* image, IMultipleReceiptsFinderParams* params, Twk::CArray<Twk::CPtr<IImage>>& images ) override;

	// The threshold between the darkest and the brightest percent of a gray
	// image's stored values; false when they meet (a nearly uniform image).
	static bool FindThreshold( IImage* gray, int& threshold );
	// A black frame m pixels wide around the image (m = 0: the image
	// itself). Internal errors: m < 0, a side not above 2 m, unequal
	// resolutions, not black-white.
	static Twk::CPtr<IImage> BlankBorder( IImage* image, int margin );
	// The receipt mask at the working size, the stretch appended to the
	// chain; null when the image is too uniform to hold any.
	Twk::CPtr<IImage> PrepareImage( IImage* image, ICompoundCoordinatesConverter* chain ) const;
	// The region's outline simplified and decomposed; an empty region: true, nothing.
	bool DecomposeRegion( IRegion* region, const Twk::CRect& searchRect, Twk::CArray<CReceiptQuadrangle>& receipts ) const;
	// The receipt turned so that its side from corner 0 to corner 1 stands
	// upright, cut to its corners' box, black outside the region.
	static Twk::CPtr<IImage> CutReceipt( IImage* source, IRegion* region, const CReceiptQuadrangle& receipt,
		ICompoundCoordinatesConverter* converter );

	static constexpr double GarbageAreaFraction = 0.005;
	static constexpr int32_t WorkingSize = 500;

private:
	Twk::CPtr<IMultipleReceiptsFinderParams> params;
	// One call at a time: the call's parameters live in the members.
	Twk::CCriticalSection callSection;

	// The mask's areas and the search rectangle; false when there is nothing to search.
	bool findAreas( IImage* image, IMultipleReceiptsFinderParams* newParams, ICompoundCoordinatesConverter* chain,
		Twk::CArray<Twk::CPtr<IRegion>>& areas, Twk::CRect& searchRect );
};

} // namespace Image
