// The parallel unit of the enhanced engine: the communicator of a dataset
// opened for parallel access and the agreements its processes make.
// Built into the parallel flavour only.
