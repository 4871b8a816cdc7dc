// The sheet finder, "Image.SheetFinder": the host's way to crop a page. It
// translates its parameters ("Image.SheetFinderParams") into crop parameters,
// runs the crop engine and hands its quadrangles back as sheet hypotheses,
// best first; Apply rectifies a chosen sheet through the crop engine. The
// newer finder (SheetFinderNew.h) shares the parameters and the conversions.
#pragma once

#include "image/crop/CropParams.h"
#include "image/crop/SheetHypoteses.h"

#include "framework/Object.h"
#include "framework/String.h"
#include "framework/Thread.h"

#include <cstdint>

namespace Image {

class IImage;
class ICropHypothesis;

class ISheetFinderParams : public virtual Twk::IObject {
public:
	virtual int32_t GetMaxHypothesesCount() const = 0;
	virtual void SetMaxHypothesesCount( int32_t count ) = 0;
	// 0 to 4; the crop engine's crop mode with 1 and 2 exchanged.
	virtual int32_t GetCropMode() const = 0;
	virtual void SetCropMode( int32_t mode ) = 0;
	virtual int32_t GetExtraInteger1() const = 0;
	virtual void SetExtraInteger1( int32_t value ) = 0;
	virtual void SetExtraInteger2( int32_t value ) = 0;
	virtual int32_t GetExtraInteger2() const = 0;
	virtual bool HasAspectRatio() const = 0;
	// Also sets HasAspectRatio, for good.
	virtual void SetAspectRatio( double ratio ) = 0;
	virtual double GetAspectRatio() const = 0;
	virtual int32_t GetExtraInteger3() const = 0;
	virtual void SetExtraInteger3( int32_t value ) = 0;
	virtual void SetSpareFlag( bool flag ) = 0;
	virtual bool GetSpareFlag() const = 0;
	virtual Twk::CUnicodeString GetName() const = 0;
	// Also sets HasName, for good.
	virtual void SetName( const Twk::CUnicodeString& name ) = 0;
	// The crop engine's rectangle mode: 2 when set, else 0.
	virtual bool GetNarrowAngleSearch() const = 0;
	virtual void SetNarrowAngleSearch( bool narrow ) = 0;
	// A new reference, null when none is set.
	virtual Twk::CPtr<ICoordinatesConverter> GetCoordinatesConverter() const = 0;
	virtual void SetCoordinatesConverter( ICoordinatesConverter* converter ) = 0;
	// Switches on both contrast filters of the crop engine.
	virtual bool GetUseSideContrast() const = 0;
	virtual void SetUseSideContrast( bool use ) = 0;
	virtual bool HasName() const = 0;
};

// Record, no version: MaxHypothesesCount (int32), then CropMode and
// ExtraInteger1 compact (the 32-bit pattern of the value). Nothing else is
// stored; a load keeps the other settings, and a damaged record is
// ERR_BAD_ARCHIVE that changes nothing.
class CSheetFinderParams : public ISheetFinderParams {
public:
	int32_t GetMaxHypothesesCount() const override { return maxHypothesesCount; }
	void SetMaxHypothesesCount( int32_t count ) override { maxHypothesesCount = count; }
	int32_t GetCropMode() const override { return cropMode; }
	void SetCropMode( int32_t mode ) override { cropMode = mode; }
	int32_t GetExtraInteger1() const override { return extraInteger1; }
	void SetExtraInteger1( int32_t value ) override { extraInteger1 = value; }
	void SetExtraInteger2( int32_t value ) override { extraInteger2 = value; }
	int32_t GetExtraInteger2() const override { return extraInteger2; }
	bool HasAspectRatio() const override { return hasAspectRatio; }
	void SetAspectRatio( double ratio ) override;
	double GetAspectRatio() const override { return aspectRatio; }
	int32_t GetExtraInteger3() const override { return extraInteger3; }
	void SetExtraInteger3( int32_t value ) override { extraInteger3 = value; }
	void SetSpareFlag( bool flag ) override { spareFlag = flag; }
	bool GetSpareFlag() const override { return spareFlag; }
	Twk::CUnicodeString GetName() const override { return name; }
	void SetName( const Twk::CUnicodeString& newName ) override;
	bool GetNarrowAngleSearch() const override { return narrowAngleSearch; }
	void SetNarrowAngleSearch( bool narrow ) override { narrowAngleSearch = narrow; }
	Twk::CPtr<ICoordinatesConverter> GetCoordinatesConverter() const override { return coordinatesConverter; }
	void SetCoordinatesConverter( ICoordinatesConverter* converter ) override { coordinatesConverter = converter; }
	bool GetUseSideContrast() const override { return useSideContrast; }
	void SetUseSideContrast( bool use ) override { useSideContrast = use; }
	bool HasName() const override { return hasName; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	int32_t maxHypothesesCount = 1;
	int32_t cropMode = 4;
	int32_t extraInteger1 = 3;
	int32_t extraInteger2 = 2;
	bool hasAspectRatio = false;
	double aspectRatio = 0.0;
	int32_t extraInteger3 = 2;
	bool spareFlag = false;
	bool hasName = false;
	Twk::CUnicodeString name;
	bool narrowAngleSearch = false;
	Twk::CPtr<ICoordinatesConverter> coordinatesConverter;
	bool useSideContrast = false;
};

// A new "Image.CropParams" with the crop engine's defaults, then the finder's
// settings. Internal errors: null params, a crop mode outside 0 to 4.
Twk::CPtr<ICropParams> CreateCropParams( const ISheetFinderParams* params );

// Corners 0, 1, 3, 2 as top-left, top-right, bottom-left, bottom-right; the
// confidence; the border side count of sides 0 to 3 on the image edge.
Twk::CPtr<ISheetHypotesis> SheetFromCropHypothesis( const ICropHypothesis& hypothesis );
// A new "Image.CropHypothesis": the corners in crop order, the confidence,
// no image-edge flag.
Twk::CPtr<ICropHypothesis> CropHypothesisFromSheet( const ISheetHypotesis& sheet );

class ISheetFinder : public virtual Twk::IObject {
public:
	// Fills the empty result with the crop engine's quadrangles, best first.
	// Internal errors: null params, a null or non-empty result, a bad crop
	// mode; the crop engine's errors pass through. The result changes only
	// when the search succeeds.
	virtual void Find( IImage* image, ISheetFinderParams* params, ISheetHypoteses* result ) = 0;
	// The sheet's quadrangle cut out of the image and rectified by the crop
	// engine. Internal error: a null sheet.
	virtual void Apply( Twk::CPtr<IImage>& result, IImage* image, ISheetHypotesis* sheet ) = 0;
	// Does nothing.
	virtual void Reserved() = 0;
};

class CSheetFinder : public ISheetFinder {
public:
	void Find( IImage* image, ISheetFinderParams* params, ISheetHypoteses* result ) override;
	void Apply( Twk::CPtr<IImage>& result, IImage* image, ISheetHypotesis* sheet ) override;
	void Reserved() override {}

	// The crop parameters of the last Find; null before the first.
	Twk::CPtr<ICropParams> GetCropParams() const;

private:
	Twk::CPtr<ICropParams> cropParams;
	// One call at a time: a Find replaces the crop parameters.
	mutable Twk::CCriticalSection callSection;
};

} // namespace Image
