-- The account's tables. Ownership: pick lists and credentials carry the account's
-- admin id in user_id; staged rows, templates, notes and dockets carry the writer's
-- id in user_id and the admin id in primary_admin_id; the run log carries admin_id.
-- The two reference tables are shared by every account.
--
-- Foreign keys exist only where rows are embedded (a template's season ticket,
-- parties and waste; a docket's season ticket) and null themselves when the target
-- goes. Vehicles' party ids and staged rows' template_id deliberately have none:
-- they may name rows that were deleted since.

-- Reference data ------------------------------------------------------------------

create table public.wtn_ref_ewc_codes (
  code         text primary key,
  description  text not null,
  is_hazardous boolean not null default false
);

create table public.dwt_dr_codes (
  code        text primary key,
  description text not null
);

-- Profiles --------------------------------------------------------------------------

create table public.a_tw_profiles (
  id                  uuid primary key references auth.users (id) on delete cascade,
  -- Set for a seat user: the account owner's id. Null for an owner.
  primary_admin_id    uuid,
  company_name        text,
  business_address    text,
  business_postcode   text,
  waste_license_no    text,
  waste_carrier_no    text,
  sic_code            text,
  contact_email       text,
  legislative_country text,
  created_at          timestamptz not null default now(),
  updated_at          timestamptz not null default now()
);
create index a_tw_profiles_primary_admin_id_idx on public.a_tw_profiles (primary_admin_id);

-- Pick lists ----------------------------------------------------------------------

create table public.wtn_pick_list_customers_v2 (
  id               uuid primary key default gen_random_uuid(),
  user_id          uuid not null,
  business_name    text not null,
  address          text,
  postcode         text,
  default_email    text,
  cc_email         text,
  waste_license_no text,
  waste_carrier_no text,
  sic_code         text,
  broker_reg_no    text,
  roles            jsonb not null default '[]'::jsonb
                   check (jsonb_typeof(roles) = 'array'),
  created_at       timestamptz not null default now(),
  updated_at       timestamptz not null default now()
);
create index wtn_pick_list_customers_v2_user_idx
  on public.wtn_pick_list_customers_v2 (user_id, business_name);

create table public.wtn_pick_list_vehicles (
  id              uuid primary key default gen_random_uuid(),
  user_id         uuid not null,
  vehicle_reg     text not null,
  -- Customer ids without a foreign key: a deleted customer leaves its id behind.
  customer_id     uuid,
  haulier_id      uuid,
  receiver_id     uuid,
  customer_is_own boolean default false,
  haulier_is_own  boolean default false,
  receiver_is_own boolean default false,
  created_at      timestamptz not null default now(),
  updated_at      timestamptz not null default now()
);
create index wtn_pick_list_vehicles_user_idx
  on public.wtn_pick_list_vehicles (user_id, vehicle_reg);

create table public.wtn_pick_list_wastes (
  id                uuid primary key default gen_random_uuid(),
  user_id           uuid not null,
  waste_name        text not null,
  waste_description text,
  product_ewc       text,
  waste_type        text,
  waste_contained   text,
  recovery_code     text,
  created_at        timestamptz not null default now(),
  updated_at        timestamptz not null default now()
);
create index wtn_pick_list_wastes_user_idx
  on public.wtn_pick_list_wastes (user_id, waste_name);

-- Waste transfer notes (season tickets are notes with note_type 'season_ticket') ---

create table public.wtn_notes (
  id                      uuid primary key default gen_random_uuid(),
  user_id                 uuid not null,
  created_by              uuid,
  primary_admin_id        uuid,
  note_number             text,
  note_type               text not null default 'single',
  status                  text not null default 'draft',
  producer_details        jsonb,
  carrier_details         jsonb,
  consignee_details       jsonb,
  waste_details           jsonb,
  transfer_details        jsonb,
  signatures              jsonb,
  dwt_status              text default 'pending',
  dwt_id                  text,
  api_submission_error    text,
  generated_docket_number text,
  created_at              timestamptz not null default now(),
  updated_at              timestamptz not null default now()
);
create index wtn_notes_admin_created_idx on public.wtn_notes (primary_admin_id, created_at desc);
create index wtn_notes_user_idx on public.wtn_notes (user_id);
create index wtn_notes_note_number_idx on public.wtn_notes (note_number);
create index wtn_notes_dwt_status_idx on public.wtn_notes (primary_admin_id, dwt_status);

-- Dockets -------------------------------------------------------------------------

create table public.tw_dockets (
  id                   uuid primary key default gen_random_uuid(),
  docket_number        text,
  user_id              uuid not null,
  created_by           uuid,
  primary_admin_id     uuid,
  season_ticket_id     uuid references public.wtn_notes (id) on delete set null,
  -- The note a docket was generated from; no foreign key, it is only tested for null.
  source_wtn_id        uuid,
  status               text default 'active',
  dwt_status           text default 'pending',
  dwt_id               text,
  api_submission_error text,
  company_name         text,
  producer_details     jsonb,
  haulier_name         text,
  carrier_details      jsonb,
  receiver_name        text,
  consignee_details    jsonb,
  product_name         text,
  ewc_code             text,
  waste_description    text,
  waste_type           text,
  waste_contained      text,
  recovery_code        text,
  is_hazardous         boolean default false,
  tare_weight_kg       numeric,
  gross_weight_kg      numeric,
  net_weight_kg        numeric,
  -- Local weighbridge time as staged, without a zone.
  date_in              timestamp without time zone,
  vehicle_reg          text,
  weighbridge_ref      text,
  comments             text,
  signature_data       text,
  created_at           timestamptz not null default now(),
  updated_at           timestamptz not null default now()
);
create index tw_dockets_admin_created_idx on public.tw_dockets (primary_admin_id, created_at desc);
create index tw_dockets_admin_date_in_idx on public.tw_dockets (primary_admin_id, date_in desc);
create index tw_dockets_user_idx on public.tw_dockets (user_id);
create index tw_dockets_season_ticket_idx on public.tw_dockets (season_ticket_id);

-- Import templates ----------------------------------------------------------------

create table public.wtn_import_templates (
  id                         uuid primary key default gen_random_uuid(),
  user_id                    uuid not null,
  primary_admin_id           uuid,
  name                       text not null default '',
  description                text,
  is_active                  boolean default true,
  wtn_type                   text default 'single',
  season_ticket_id           uuid references public.wtn_notes (id) on delete set null,
  matching_rules             jsonb default '[]'::jsonb,
  priority                   integer default 0,
  producer_customer_id       uuid references public.wtn_pick_list_customers_v2 (id) on delete set null,
  producer_details_override  jsonb,
  use_own_site_as_producer   boolean default false,
  carrier_customer_id        uuid references public.wtn_pick_list_customers_v2 (id) on delete set null,
  carrier_details_override   jsonb,
  use_own_site_as_carrier    boolean default false,
  consignee_customer_id      uuid references public.wtn_pick_list_customers_v2 (id) on delete set null,
  consignee_details_override jsonb,
  use_own_site_as_consignee  boolean default true,
  waste_id                   uuid references public.wtn_pick_list_wastes (id) on delete set null,
  waste_details_override     jsonb,
  transfer_defaults          jsonb default '{}'::jsonb,
  pre_sign_producer          boolean default false,
  pre_sign_carrier           boolean default false,
  pre_sign_consignee         boolean default false,
  pre_sign_config            jsonb default '{"print_name": "", "signature_data_url": null}'::jsonb,
  times_used                 integer not null default 0,
  last_used_at               timestamptz,
  created_at                 timestamptz not null default now(),
  updated_at                 timestamptz not null default now()
);
create index wtn_import_templates_user_idx on public.wtn_import_templates (user_id, priority desc);
create index wtn_import_templates_admin_idx on public.wtn_import_templates (primary_admin_id);
create index wtn_import_templates_season_ticket_idx on public.wtn_import_templates (season_ticket_id);
create index wtn_import_templates_producer_idx on public.wtn_import_templates (producer_customer_id);
create index wtn_import_templates_carrier_idx on public.wtn_import_templates (carrier_customer_id);
create index wtn_import_templates_consignee_idx on public.wtn_import_templates (consignee_customer_id);
create index wtn_import_templates_waste_idx on public.wtn_import_templates (waste_id);

-- Import queue --------------------------------------------------------------------

create table public.wtn_import_staging (
  id                  uuid primary key default gen_random_uuid(),
  user_id             uuid not null,
  primary_admin_id    uuid,
  batch_id            uuid,
  batch_name          text,
  source_filename     text,
  row_number          integer,
  raw_data            jsonb,
  mapped_data         jsonb,
  validation_status   text,
  validation_errors   jsonb default '[]'::jsonb,
  status              text not null default 'staged',
  -- No foreign key: a deleted template leaves its id on the rows it was given to.
  template_id         uuid,
  template_applied_at timestamptz,
  wtn_id              uuid,
  wtn_note_number     text,
  processed_at        timestamptz,
  processed_by        uuid,
  created_at          timestamptz not null default now(),
  updated_at          timestamptz
);
create index wtn_import_staging_user_status_idx
  on public.wtn_import_staging (user_id, status, created_at desc);
create index wtn_import_staging_admin_idx
  on public.wtn_import_staging (primary_admin_id, created_at desc);

-- DWT -------------------------------------------------------------------------------

create table public.dwt_credentials (
  id         uuid primary key default gen_random_uuid(),
  user_id    uuid not null unique,
  api_code   text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create table public.tw_auto_dwt_log (
  id                uuid primary key default gen_random_uuid(),
  admin_id          uuid not null,
  run_at            timestamptz not null default now(),
  records_found     integer not null default 0,
  records_submitted integer not null default 0,
  records_skipped   integer not null default 0,
  errors            jsonb not null default '[]'::jsonb
);
create index tw_auto_dwt_log_admin_run_idx on public.tw_auto_dwt_log (admin_id, run_at desc);
