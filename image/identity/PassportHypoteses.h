// Passport hypotheses: a spread as two page quadrangles with a layout flag, a
// confidence and an orientation code, and their collection, as the passport
// finder returns them and the orientation detector reads them.
// "Image.PassportHypotesisClass", "Image.PassportHypotesesClass".
#pragma once

#include "image/crop/SheetHypoteses.h"

#include "framework/Containers.h"
#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IPassportHypotesis : public virtual Twk::IObject {
public:
	// 1: the pages lie left and right of a vertical fold; other values: above
	// and below a horizontal one.
	virtual int32_t GetLayout() const = 0;
	virtual void SetLayout( int32_t layout ) = 0;
	// The left or upper page: a new reference.
	virtual Twk::CPtr<ISheetHypotesis> GetFirstSheet() const = 0;
	// Takes a reference; null is accepted.
	virtual void SetFirstSheet( ISheetHypotesis* sheet ) = 0;
	virtual Twk::CPtr<ISheetHypotesis> GetSecondSheet() const = 0;
	virtual void SetSecondSheet( ISheetHypotesis* sheet ) = 0;
	virtual double GetConfidence() const = 0;
	virtual void SetConfidence( double confidence ) = 0;
	// 0 or 1 with Layout 1, 2 or 3 with Layout 0; any value is stored.
	virtual int32_t GetOrientation() const = 0;
	virtual void SetOrientation( int32_t orientation ) = 0;
};

// Its record (no version): Layout and Orientation as compact values of their
// 32 bits, the two sheets as object records, Confidence as 8 bytes.
class CPassportHypotesis : public IPassportHypotesis {
public:
	// Two distinct, empty sheets by name.
	CPassportHypotesis();

	int32_t GetLayout() const override { return layout; }
	void SetLayout( int32_t value ) override { layout = value; }
	Twk::CPtr<ISheetHypotesis> GetFirstSheet() const override { return firstSheet; }
	void SetFirstSheet( ISheetHypotesis* sheet ) override { firstSheet = sheet; }
	Twk::CPtr<ISheetHypotesis> GetSecondSheet() const override { return secondSheet; }
	void SetSecondSheet( ISheetHypotesis* sheet ) override { secondSheet = sheet; }
	double GetConfidence() const override { return confidence; }
	void SetConfidence( double value ) override { confidence = value; }
	int32_t GetOrientation() const override { return orientation; }
	void SetOrientation( int32_t value ) override { orientation = value; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	int32_t layout = 1;
	Twk::CPtr<ISheetHypotesis> firstSheet;
	Twk::CPtr<ISheetHypotesis> secondSheet;
	double confidence = 0;
	int32_t orientation = 0;
};

class IPassportHypoteses : public virtual Twk::IObject {
public:
	virtual int32_t GetCount() const = 0;
	// The entry without a new reference; the index within the count.
	virtual IPassportHypotesis* GetHypotesis( int32_t index ) const = 0;
	// Takes a reference (null entries allowed) and appends.
	virtual void AddHypotesis( IPassportHypotesis* hypothesis ) = 0;
};

// Its record (no version): a 32-bit count, then every entry as an object record.
class CPassportHypoteses : public IPassportHypoteses {
public:
	int32_t GetCount() const override { return static_cast<int32_t>( hypotheses.size() ); }
	IPassportHypotesis* GetHypotesis( int32_t index ) const override;
	void AddHypotesis( IPassportHypotesis* hypothesis ) override { hypotheses.emplace_back( hypothesis ); }

	// Loading releases every entry first; a damaged record leaves the entries
	// read before the fault.
	void Serialize( Twk::CArchive& archive ) override;

private:
	Twk::CArray<Twk::CPtr<IPassportHypotesis>> hypotheses;
};

} // namespace Image
