"""A simulated iOS device behind a simulated USB multiplexer daemon, for the tests."""
