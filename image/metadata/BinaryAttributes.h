// The 32-bit attribute word that records of the document subsystem, the
// create-document mode and the skew results carry, and a holder of it.
#pragma once

#include "framework/Object.h"

#include <cstdint>

class IBinaryAttributes : public virtual Twk::IObject {
public:
	virtual uint32_t GetAttributes() const = 0;
	// The word becomes (word & ~mask) | value: SetAttributes( 0, 1 << n ) sets
	// bit n, SetAttributes( 1 << n, 0 ) clears it.
	virtual void SetAttributes( uint32_t mask, uint32_t value ) = 0;
};

// Implements IBinaryAttributes for an interface derived from it.
template<class TInterface>
class CBinaryAttributesImpl : public TInterface {
public:
	uint32_t GetAttributes() const override { return attributes; }
	void SetAttributes( uint32_t mask, uint32_t value ) override { attributes = ( attributes & ~mask ) | value; }

protected:
	uint32_t attributes = 0;
};
