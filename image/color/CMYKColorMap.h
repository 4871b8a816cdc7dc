// "Image.CMYKColorMap": the palette of an indexed image whose base colours are
// CMYK, four bytes an entry, stored and returned as given. Registered for
// other modules; the colour-map streams read such palettes.
#pragma once

#include "framework/Object.h"

#include <cstdint>
#include <vector>

namespace Image {

// Cyan, magenta, yellow and black bytes.
struct CCMYKColor {
	uint8_t Cyan = 0;
	uint8_t Magenta = 0;
	uint8_t Yellow = 0;
	uint8_t Black = 0;
	friend bool operator==( const CCMYKColor&, const CCMYKColor& ) = default;
};

class ICMYKColorMap : public virtual Twk::IObject {
public:
	virtual int GetSize() const = 0;
	// Entries 0 to the highest index n (1 to 65535, internal error otherwise):
	// added entries are 0, entries past n are dropped.
	virtual void SetSize( int highestIndex ) = 0;
	// Indexes 0 to GetSize() - 1 (internal error otherwise).
	virtual const CCMYKColor& GetColor( int index ) const = 0;
	virtual void SetColor( int index, const CCMYKColor& color ) = 0;
};

class CCMYKColorMap : public ICMYKColorMap {
public:
	// The largest highest index: the entry count stays within 16 bits plus one.
	static constexpr int MaxHighestIndex = 65535;

	int GetSize() const override { return static_cast<int>( colors.size() ); }
	void SetSize( int highestIndex ) override;
	const CCMYKColor& GetColor( int index ) const override;
	void SetColor( int index, const CCMYKColor& color ) override;

private:
	std::vector<CCMYKColor> colors;
};

} // namespace Image
