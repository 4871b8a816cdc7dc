// "Image.ImageColorTransformManager": the built-in CMYK to RGB conversion, a
// four-dimensional table of colours over a regular CMYK grid with
// quadrilinear interpolation, read from the model file "USWebCoatedSWOP.arc".
// The colour-management helper answers CMYK transforms from it when it has
// no source profile; its transforms implement the helper module's interface.
#pragma once

#include "helpers/Vessmar.CMS/ColorManagementApi.h"

#include "framework/Object.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Image {

class IImageColorTransformManager : public virtual Twk::IObject {
public:
	// A new transform owned by the caller (deleted directly, not by the
	// helper module). Source codes 2, 5 and 9, destination codes 0 and 1;
	// others are the internal error.
	virtual IColorTransform* GetTransform( uint32_t sourceCode, uint32_t destinationCode ) const = 0;
};

class CImageColorTransformManager : public IImageColorTransformManager {
public:
	// A table node: three bytes blue, green, red.
	struct CEntry {
		uint8_t Blue = 0;
		uint8_t Green = 0;
		uint8_t Red = 0;
		friend bool operator==( const CEntry&, const CEntry& ) = default;
	};
	static_assert( sizeof( CEntry ) == 3 );

	// The weights are 8-bit and each term GridStep^4 x 255 must fit 31 bits.
	static constexpr uint32_t MaxGridShift = 5;

	// The nodes along each axis: (255 >> gridShift) + 2, so that the node
	// after the last full step exists.
	static int NodeCount( uint32_t gridShift ) { return ( 255 >> gridShift ) + 2; }

	class CImageColorTransform : public IColorTransform {
	public:
		CImageColorTransform( const CImageColorTransformManager* manager, uint32_t sourceCode, uint32_t destinationCode );

		// Percent inputs are clamped to 0 to 100 (NaN as 0) before rounding.
		void Transform( const void* source, void* destination, int count ) override;
		bool IsValid() const override { return true; }
		bool HasFloatingPointSource() const override { return sourceCode != ColorManagement::SF_Cmyk8; }
		bool IsOwnedByHelperModule() const override { return false; }

	private:
		const Twk::CPtr<const CImageColorTransformManager> manager;
		const uint32_t sourceCode;
		const uint32_t destinationCode;
	};

	IColorTransform* GetTransform( uint32_t sourceCode, uint32_t destinationCode ) const override;
	// Version 0: GridShift, then the table as nested signed counts (cyan,
	// magenta, yellow, black) with three bytes a node. A GridShift above 5,
	// a count other than the grid's node count or a cut record raise
	// ERR_BAD_ARCHIVE and leave the manager as it was.
	void Serialize( Twk::CArchive& archive ) override;

	uint32_t GetGridShift() const { return gridShift; }
	bool HasTable() const { return !table.empty(); }
	const CEntry& Node( int c, int m, int y, int k ) const;
	// Fills the grid of the shift (at most 5) with the colour of each node's
	// inks, each node x GridStep (the last node lies past 255).
	void Fill( uint32_t shift, const std::function<CEntry( const int inks[4] )>& color );

	// The colour of four ink bytes cyan, magenta, yellow, black, blue first.
	CEntry Interpolate( const uint8_t inks[4] ) const;

private:
	uint32_t gridShift = 0;
	uint32_t gridStep = 1;
	uint32_t gridMask = 0;
	int nodes = 0;
	// Node (c, m, y, k) at ((c nodes + m) nodes + y) nodes + k.
	std::vector<CEntry> table;

	void setShift( uint32_t shift );
};

} // namespace Image
