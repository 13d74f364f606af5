-- The demo account: an owner with a full company profile, one seat user, customers in
-- every role, wastes, vehicles, a complete season ticket, templates with matching rules,
-- a pending note and docket, and DWT credentials.
--
-- Settings read (set them in the session before running this file):
--   tarnwick.demo_password  both users' password, default 'tarnwick-demo'
--   tarnwick.demo_email     the owner's e-mail, default 'demo@tarnwick.local'
-- The seat user is seat@tarnwick.local. Fixed ids keep the demo rows easy to find.

set search_path = public, extensions;

begin;

create temporary table demo_settings on commit drop as
select coalesce(nullif(current_setting('tarnwick.demo_password', true), ''), 'tarnwick-demo') as password,
       coalesce(nullif(current_setting('tarnwick.demo_email', true), ''), 'demo@tarnwick.local') as email;

insert into auth.users (id, email, encrypted_password)
select '7a1e0000-0000-4000-8000-000000000001'::uuid, s.email, crypt(s.password, gen_salt('bf', 10))
  from pg_temp.demo_settings s
union all
select '7a1e0000-0000-4000-8000-000000000002'::uuid, 'seat@tarnwick.local', crypt(s.password, gen_salt('bf', 10))
  from pg_temp.demo_settings s;

insert into public.a_tw_profiles
  (id, primary_admin_id, company_name, business_address, business_postcode, waste_license_no,
   waste_carrier_no, sic_code, contact_email, legislative_country)
select '7a1e0000-0000-4000-8000-000000000001'::uuid, null::uuid, 'Tarnwick Demo Recycling Ltd',
       'Unit 4, Riverside Industrial Estate, Tarnwick', 'TW1 4RR', 'EPR/TD1234AB', 'CBDU104233',
       '38210', s.email, 'England'
  from pg_temp.demo_settings s
union all
select '7a1e0000-0000-4000-8000-000000000002'::uuid, '7a1e0000-0000-4000-8000-000000000001'::uuid,
       'Tarnwick Demo Recycling Ltd', 'Unit 4, Riverside Industrial Estate, Tarnwick', 'TW1 4RR',
       'EPR/TD1234AB', 'CBDU104233', '38210', 'seat@tarnwick.local', 'England';

insert into public.wtn_pick_list_customers_v2
  (id, user_id, business_name, address, postcode, default_email, cc_email, waste_license_no,
   waste_carrier_no, sic_code, broker_reg_no, roles)
values
  ('7a1e0000-0000-4000-8000-000000000101', '7a1e0000-0000-4000-8000-000000000001',
   'Northfield Construction Ltd', '12 Mill Lane, Northfield', 'NF2 7QS', 'site@northfield.example',
   'accounts@northfield.example', null, null, '41201', null, '["Waste Producer"]'),
  ('7a1e0000-0000-4000-8000-000000000102', '7a1e0000-0000-4000-8000-000000000001',
   'Greenway Haulage Ltd', 'Depot 3, Canal Road, Eastbridge', 'EB4 1HG', 'ops@greenway.example',
   null, null, 'CBDU220871', '49410', null, '["Waste Carrier"]'),
  ('7a1e0000-0000-4000-8000-000000000103', '7a1e0000-0000-4000-8000-000000000001',
   'Riverside Landfill Ltd', 'Quarry Road, Lowmoor', 'LM9 3XP', 'gate@riverside-landfill.example',
   null, 'EPR/RL5521ZZ', null, '38210', null, '["Waste Receiver"]'),
  ('7a1e0000-0000-4000-8000-000000000104', '7a1e0000-0000-4000-8000-000000000001',
   'Clearpath Waste Brokers Ltd', '2nd Floor, 8 King Street, Tarnwick', 'TW2 8KS',
   'desk@clearpath.example', null, null, null, '82990', 'CBDU330912', '["Broker"]'),
  ('7a1e0000-0000-4000-8000-000000000105', '7a1e0000-0000-4000-8000-000000000001',
   'Allround Skips Ltd', 'Yard 7, Station Approach, Westholm', 'WH3 5AS', 'bookings@allround.example',
   'finance@allround.example', 'EPR/AS7788CD', 'CBDU118640', '38110', null,
   '["Waste Producer", "Waste Carrier", "Waste Receiver"]');

insert into public.wtn_pick_list_wastes
  (id, user_id, waste_name, waste_description, product_ewc, waste_type, waste_contained, recovery_code)
values
  ('7a1e0000-0000-4000-8000-000000000201', '7a1e0000-0000-4000-8000-000000000001',
   'Mixed construction waste', 'Mixed construction and demolition wastes', '17 09 04', 'Solid', 'SKI', 'R5'),
  ('7a1e0000-0000-4000-8000-000000000202', '7a1e0000-0000-4000-8000-000000000001',
   'Soil and stones', 'Soil and stones, no hazardous substances', '17 05 04', 'Solid', 'LOO', 'R5'),
  ('7a1e0000-0000-4000-8000-000000000203', '7a1e0000-0000-4000-8000-000000000001',
   'Cardboard', 'Paper and cardboard packaging', '15 01 01', 'Solid', 'BAL', 'R3'),
  ('7a1e0000-0000-4000-8000-000000000204', '7a1e0000-0000-4000-8000-000000000001',
   'Waste engine oil', 'Mineral-based engine and lubricating oils', '13 02 05', 'Liquid', 'DRU', 'R9');

insert into public.wtn_pick_list_vehicles
  (id, user_id, vehicle_reg, customer_id, haulier_id, receiver_id,
   customer_is_own, haulier_is_own, receiver_is_own)
values
  ('7a1e0000-0000-4000-8000-000000000301', '7a1e0000-0000-4000-8000-000000000001', 'AB12 CDE',
   '7a1e0000-0000-4000-8000-000000000101', '7a1e0000-0000-4000-8000-000000000102', null,
   false, false, true),
  ('7a1e0000-0000-4000-8000-000000000302', '7a1e0000-0000-4000-8000-000000000001', 'XY70 SKP',
   '7a1e0000-0000-4000-8000-000000000105', null, '7a1e0000-0000-4000-8000-000000000103',
   false, true, false),
  ('7a1e0000-0000-4000-8000-000000000303', '7a1e0000-0000-4000-8000-000000000001', 'KL19 MNO',
   null, '7a1e0000-0000-4000-8000-000000000105', null,
   true, false, true);

-- A complete season ticket: Allround Skips brings mixed construction waste to the site.
insert into public.wtn_notes
  (id, user_id, created_by, primary_admin_id, note_number, note_type, status,
   producer_details, carrier_details, consignee_details, waste_details, transfer_details,
   signatures, dwt_status, dwt_id)
values
  ('7a1e0000-0000-4000-8000-000000000401', '7a1e0000-0000-4000-8000-000000000001',
   '7a1e0000-0000-4000-8000-000000000001', '7a1e0000-0000-4000-8000-000000000001',
   'ST-TAR-0001', 'season_ticket', 'complete',
   '{"name": "Allround Skips Ltd", "address": "Yard 7, Station Approach, Westholm", "postcode": "WH3 5AS",
     "sic_code": "38110", "license_no": "EPR/AS7788CD", "email": "bookings@allround.example",
     "producer_type": "Producer"}',
   '{"name": "Allround Skips Ltd", "address": "Yard 7, Station Approach, Westholm", "postcode": "WH3 5AS",
     "license_no": "CBDU118640", "email": "bookings@allround.example"}',
   '{"name": "Tarnwick Demo Recycling Ltd", "address": "Unit 4, Riverside Industrial Estate, Tarnwick",
     "postcode": "TW1 4RR", "license_no": "EPR/TD1234AB", "email": "demo@tarnwick.local",
     "rps_numbers": []}',
   '{"waste_ewc": "17 09 04", "waste_name": "Mixed construction waste",
     "waste_description": "Mixed construction and demolition wastes", "physical_form": "Solid",
     "waste_contained": "SKI", "recovery_code": "R5", "is_hazardous": false,
     "hazardous_waste_consignment_code": "", "hazardous_property_code": [],
     "special_handling_requirements": "", "contains_pops": false, "source_of_components": "",
     "pops_components": []}',
   '{"transfer_date": "2025-01-06T00:00:00+00:00", "vehicle_reg": "XY70 SKP", "gross_weight": "",
     "tare_weight": "", "net_weight": "", "weighbridge_docket": "", "comments": "Season ticket for 2025",
     "legislative_country": "England"}',
   '{"producer": {"name": "", "date": null, "signatureData": null, "hasSigned": false},
     "carrier": {"name": "", "date": null, "signatureData": null, "hasSigned": false},
     "consignee": {"name": "", "date": null, "signatureData": null, "hasSigned": false}}',
   'pending', null);

insert into public.wtn_import_templates
  (id, user_id, primary_admin_id, name, description, is_active, wtn_type, season_ticket_id,
   matching_rules, priority,
   producer_customer_id, producer_details_override, use_own_site_as_producer,
   carrier_customer_id, carrier_details_override, use_own_site_as_carrier,
   consignee_customer_id, consignee_details_override, use_own_site_as_consignee,
   waste_id, waste_details_override, transfer_defaults,
   pre_sign_producer, pre_sign_carrier, pre_sign_consignee, pre_sign_config)
values
  ('7a1e0000-0000-4000-8000-000000000501', '7a1e0000-0000-4000-8000-000000000001',
   '7a1e0000-0000-4000-8000-000000000001', 'Northfield mixed C&D',
   'Northfield skips hauled by Greenway', true, 'single', null,
   '[{"field": "company_name", "operator": "equals", "value": "Northfield Construction Ltd"},
     {"field": "product_name", "operator": "contains", "value": "Mixed"}]', 10,
   '7a1e0000-0000-4000-8000-000000000101', null, false,
   '7a1e0000-0000-4000-8000-000000000102', null, false,
   null, null, true,
   '7a1e0000-0000-4000-8000-000000000201', null, '{}',
   false, false, true, '{"print_name": "Jo Demo", "signature_data_url": null}'),
  ('7a1e0000-0000-4000-8000-000000000502', '7a1e0000-0000-4000-8000-000000000001',
   '7a1e0000-0000-4000-8000-000000000001', 'Soil imports (typed details)',
   'Walk-in soil loads, details typed by hand', true, 'single', null,
   '[{"field": "product_code", "operator": "starts_with", "value": "SOIL"}]', 5,
   null, '{"name": "Walk-in customer", "email": "", "address": "Various sites", "postcode": "",
           "license_no": "", "sic_code": ""}', false,
   null, null, true,
   null, '{"name": "Riverside Landfill Ltd", "email": "gate@riverside-landfill.example",
           "address": "Quarry Road, Lowmoor", "postcode": "LM9 3XP", "license_no": "EPR/RL5521ZZ",
           "sic_code": ""}', false,
   null, '{"waste_name": "Soil and stones", "waste_ewc": "17 05 04",
           "waste_description": "Soil and stones, no hazardous substances", "physical_form": "Solid",
           "waste_contained": "LOO", "recovery_code": "R5"}',
   '{"legislative_country": "England"}',
   false, false, false, '{"print_name": "", "signature_data_url": null}'),
  ('7a1e0000-0000-4000-8000-000000000503', '7a1e0000-0000-4000-8000-000000000001',
   '7a1e0000-0000-4000-8000-000000000001', 'Allround season ticket',
   'Dockets against the Allround Skips season ticket', true, 'season_ticket_docket',
   '7a1e0000-0000-4000-8000-000000000401',
   '[{"field": "company_name", "operator": "contains", "value": "Allround"}]', 8,
   null, null, false, null, null, false, null, null, true, null, null, '{}',
   false, false, false, '{"print_name": "", "signature_data_url": null}'),
  ('7a1e0000-0000-4000-8000-000000000504', '7a1e0000-0000-4000-8000-000000000001',
   '7a1e0000-0000-4000-8000-000000000001', 'Cardboard bales (retired)',
   'No longer used', false, 'single', null,
   '[{"field": "product_name", "operator": "equals", "value": "Cardboard"}]', 0,
   null, null, true, null, null, true, null, null, true,
   '7a1e0000-0000-4000-8000-000000000203', null, '{}',
   false, false, false, '{"print_name": "", "signature_data_url": null}');

-- One movement of each kind waiting for DWT.
insert into public.wtn_notes
  (id, user_id, created_by, primary_admin_id, note_number, note_type, status,
   producer_details, carrier_details, consignee_details, waste_details, transfer_details,
   signatures, dwt_status, dwt_id)
values
  ('7a1e0000-0000-4000-8000-000000000402', '7a1e0000-0000-4000-8000-000000000001',
   '7a1e0000-0000-4000-8000-000000000001', '7a1e0000-0000-4000-8000-000000000001',
   'TAR-000001', 'single', 'complete',
   '{"name": "Northfield Construction Ltd", "address": "12 Mill Lane, Northfield", "postcode": "NF2 7QS",
     "sic_code": "41201", "license_no": "", "email": "site@northfield.example", "producer_type": "Producer"}',
   '{"name": "Greenway Haulage Ltd", "address": "Depot 3, Canal Road, Eastbridge", "postcode": "EB4 1HG",
     "license_no": "CBDU220871", "email": "ops@greenway.example"}',
   '{"name": "Tarnwick Demo Recycling Ltd", "address": "Unit 4, Riverside Industrial Estate, Tarnwick",
     "postcode": "TW1 4RR", "license_no": "EPR/TD1234AB", "email": "demo@tarnwick.local",
     "rps_numbers": []}',
   '{"waste_ewc": "17 09 04", "waste_name": "Mixed construction waste",
     "waste_description": "Mixed construction and demolition wastes", "physical_form": "Solid",
     "waste_contained": "SKI", "recovery_code": "R5", "is_hazardous": false,
     "hazardous_waste_consignment_code": "", "hazardous_property_code": [],
     "special_handling_requirements": "", "contains_pops": false, "source_of_components": "",
     "pops_components": []}',
   jsonb_build_object('transfer_date', to_char(now() at time zone 'utc', 'YYYY-MM-DD') || 'T00:00:00+00:00',
                      'vehicle_reg', 'AB12 CDE', 'gross_weight', 18240.0, 'tare_weight', 9980.0,
                      'net_weight', 8260.0, 'weighbridge_docket', 'DEMO-1001', 'comments', '',
                      'legislative_country', 'England'),
   '{"producer": {"name": "", "date": null, "signatureData": null, "hasSigned": false},
     "carrier": {"name": "", "date": null, "signatureData": null, "hasSigned": false},
     "consignee": {"name": "", "date": null, "signatureData": null, "hasSigned": false}}',
   'pending', null);

insert into public.tw_dockets
  (id, docket_number, user_id, created_by, primary_admin_id, season_ticket_id, status, dwt_status,
   company_name, producer_details, haulier_name, carrier_details, receiver_name, consignee_details,
   product_name, ewc_code, waste_description, waste_type, waste_contained, recovery_code, is_hazardous,
   tare_weight_kg, gross_weight_kg, net_weight_kg, date_in, vehicle_reg, weighbridge_ref, comments,
   signature_data)
select '7a1e0000-0000-4000-8000-000000000601', '1', n.user_id, n.user_id, n.primary_admin_id, n.id,
       'active', 'pending',
       n.producer_details ->> 'name', n.producer_details, n.carrier_details ->> 'name', n.carrier_details,
       n.consignee_details ->> 'name', n.consignee_details,
       n.waste_details ->> 'waste_name', n.waste_details ->> 'waste_ewc',
       n.waste_details ->> 'waste_description', n.waste_details ->> 'physical_form',
       n.waste_details ->> 'waste_contained', n.waste_details ->> 'recovery_code', false,
       10120.0, 16870.0, 6750.0, date_trunc('minute', localtimestamp) - interval '2 hours',
       'XY70 SKP', 'DEMO-1002', '', null
  from public.wtn_notes n
 where n.id = '7a1e0000-0000-4000-8000-000000000401';

insert into public.dwt_credentials (user_id, api_code)
values ('7a1e0000-0000-4000-8000-000000000001', 'demo-' || encode(gen_random_bytes(12), 'hex'));

commit;
