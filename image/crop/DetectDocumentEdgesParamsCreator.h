// The settings of the host's document-edge detection, "Image.DetectDocumentEdgesParams"
// (one flag and five integers, known by position only), and
// "Image.DetectDocumentEdgesParamsCreator", which fills them from a preset
// chosen by a mode and a sensitivity level. The library only keeps, copies
// and archives these values.
#pragma once

#include "framework/Object.h"

#include <cstdint>

namespace Image {

class IDetectDocumentEdgesParams : public virtual Twk::IObject {
public:
	virtual bool GetFlag() const = 0;
	virtual int32_t GetParameter1() const = 0;
	virtual int32_t GetParameter2() const = 0;
	virtual int32_t GetParameter3() const = 0;
	virtual int32_t GetParameter4() const = 0;
	virtual int32_t GetParameter5() const = 0;
	virtual void SetFlag( bool flag ) = 0;
	virtual void SetParameter1( int32_t value ) = 0;
	virtual void SetParameter2( int32_t value ) = 0;
	virtual void SetParameter3( int32_t value ) = 0;
	virtual void SetParameter4( int32_t value ) = 0;
	virtual void SetParameter5( int32_t value ) = 0;
};

// Record, version 0: the flag (a byte), Parameter1, Parameter2, Parameter4
// and Parameter5 (int32), 17 bytes after the version. Parameter3 is not
// stored (stored files hold these 17 bytes): a load keeps it. A damaged
// record is ERR_BAD_ARCHIVE and changes nothing.
class CDetectDocumentEdgesParams : public IDetectDocumentEdgesParams {
public:
	bool GetFlag() const override { return flag; }
	int32_t GetParameter1() const override { return parameter1; }
	int32_t GetParameter2() const override { return parameter2; }
	int32_t GetParameter3() const override { return parameter3; }
	int32_t GetParameter4() const override { return parameter4; }
	int32_t GetParameter5() const override { return parameter5; }
	void SetFlag( bool value ) override { flag = value; }
	void SetParameter1( int32_t value ) override { parameter1 = value; }
	void SetParameter2( int32_t value ) override { parameter2 = value; }
	void SetParameter3( int32_t value ) override { parameter3 = value; }
	void SetParameter4( int32_t value ) override { parameter4 = value; }
	void SetParameter5( int32_t value ) override { parameter5 = value; }

	void Serialize( Twk::CArchive& archive ) override;

private:
	bool flag = true;
	int32_t parameter1 = 30;
	int32_t parameter2 = 30;
	int32_t parameter3 = 300;
	int32_t parameter4 = 40;
	int32_t parameter5 = 50;
};

class IDetectDocumentEdgesParamsCreator : public virtual Twk::IObject {
public:
	// The preset of mode 0 or 1 at level -5 to 5 (internal error otherwise;
	// result is left as it was).
	virtual void CreateParams( Twk::CPtr<IDetectDocumentEdgesParams>& result, int mode, int level ) = 0;
	// The default preset: true, 28, 28, 300, 100, 25 (not a new object's values).
	virtual void CreateDefaultParams( Twk::CPtr<IDetectDocumentEdgesParams>& result ) = 0;
};

class CDetectDocumentEdgesParamsCreator : public IDetectDocumentEdgesParamsCreator {
public:
	static constexpr int MinLevel = -5;
	static constexpr int MaxLevel = 5;

	void CreateParams( Twk::CPtr<IDetectDocumentEdgesParams>& result, int mode, int level ) override;
	void CreateDefaultParams( Twk::CPtr<IDetectDocumentEdgesParams>& result ) override;
};

} // namespace Image
