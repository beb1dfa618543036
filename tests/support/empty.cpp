// Keeps the test-support library non-empty before it holds any helper.
